#pragma once

// The entry into the GTK shell, without GTK in sight of the caller.

#include "config/app_context.h"
#include "platform/app.h"

namespace mivon::platform::gtk {

// Builds the application from the hooks and the context and runs it until it ends; returns the
// exit status. A later copy hands its command line to the running one and returns 0. Call it on
// the process's main thread, which the run loop then holds until the end.
int run_application(config::AppContext context, AppHooks hooks, int argc, char** argv);

}  // namespace mivon::platform::gtk
