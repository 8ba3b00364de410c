// Compiled with the include folders the framework is built with and no
// others: Qt and the platform are in reach; the engine, the windows of app/
// and the application's resource ids are not. The build fails when one of
// them becomes reachable from the framework.
#include "../../app/framework/WorkerDialog.h"

#if __has_include("tarvex/tarvex.h") || __has_include("tarvex/core.h") || __has_include("engine/feedback.h")
#error "the framework reaches the engine"
#endif
#if __has_include("res/resource.h") || __has_include("TarvexApp.h") || __has_include("FeedbackDialog.h")
#error "the framework reaches the application"
#endif
