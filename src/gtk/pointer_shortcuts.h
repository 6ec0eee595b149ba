#pragma once

// The mouse's ways to the menu's items, as browsers here have them: the back and forward buttons
// (8 and 9) go back and forward, Ctrl with the wheel zooms in and out by the menu's steps. Each
// acts on the window under the pointer, which need not be the focused one.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace mivon::platform::gtk {

class GtkShell;

// Main thread. The connection lives as long as `view`.
void connect_pointer_shortcuts(WebKitWebView* view, std::weak_ptr<GtkShell> shell, std::string label);

}  // namespace mivon::platform::gtk
