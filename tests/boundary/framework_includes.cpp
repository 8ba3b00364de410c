// Compiled with the framework's own usage requirements and nothing else, as
// is every framework header (framework_headers.cpp, written by
// tests/CMakeLists.txt): Qt and the platform are in reach; the engine, the
// windows of app/ and the application's resource ids are not. The build fails
// when one of them becomes reachable from the framework, or when a framework
// header includes one.
#include "framework/WorkerDialog.h"

#if __has_include("tarvex/tarvex.h") || __has_include("tarvex/core.h") || __has_include("engine/feedback.h")
#error "the framework reaches the engine"
#endif
#if __has_include("res/resource.h") ||                                                              \
                  __has_include("TarvexApp.h") || __has_include("FeedbackDialog.h") ||              \
                                                                __has_include("app/TarvexApp.h") || \
                                                                              __has_include("controls/TabCtrlSSL.h")
#error "the framework reaches the application"
#endif
