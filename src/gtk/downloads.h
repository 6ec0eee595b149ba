#pragma once

// Downloads of the app windows' web views: each saved under a fresh name in the user's download
// folder, and reported to the window's download hook when requested and when finished.

#include <webkit2/webkit2.h>

namespace mivon::platform::gtk {

class GtkShell;

// Connects the web context's download signal. Main thread, once.
void watch_downloads(WebKitWebContext* context, GtkShell* shell);

}  // namespace mivon::platform::gtk
