// Compiled with the include folders the application is built with and no
// others: the engine's public headers are in reach, its internal ones are not.
// The build fails when an internal header becomes reachable from app/.
#include "TarvexApp.h"
#include "tarvex/tarvex.h"

#if __has_include("engine/pool.h") || __has_include("engine/hough.h") || __has_include("engine/library/compare.h")
#error "the application reaches the engine's internal headers"
#endif
#if __has_include("tests/support/fixtures.h")
#error "the application reaches the tests' headers"
#endif
