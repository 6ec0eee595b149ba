#pragma once

// What a web view's own teardown leaves behind on GTK 3. The engine parents a text view of its
// own to every web view, only to translate key bindings into editing commands. When the view is
// disposed, the engine lets go of its own reference to that widget but never unparents it, so the
// reference the view holds as its parent stays: each closed window would keep the text view (its
// buffer, style nodes and signal handlers, about 15 KB) for the rest of the run.

#include <webkit2/webkit2.h>

namespace mivon::platform::gtk {

// Main thread. Takes the engine's hidden text view out of `view` and frees it, through the view's
// own removal of a child, which also tells the engine that the widget is gone. Called just
// before the view is destroyed, while it is still whole: once its disposal has begun, the engine
// no longer lists the widget among the view's children.
void free_hidden_widgets(WebKitWebView* view);

}  // namespace mivon::platform::gtk
