#pragma once

// App windows: building them, numbering further windows, and finding the window an action is
// aimed at.

#include <string>

#include "platform/app.h"
#include "url/url.h"

namespace mivon {

inline constexpr char main_window_label[] = "main";

// Builds a hidden app window with the program's window attributes and web-view hooks (the
// navigation, new-window and page-load hooks from the managed `platform::WebViewHooks` record).
Result<platform::Window> build_window(const platform::App& app, const std::string& label,
                                      platform::WindowAddress address);

// Opens `address` in a further window, numbered "window-<n>"; the window shows up later.
void open_new_window(const platform::App& app, const url::Url& address);

// The task that `open_new_window` starts on the runtime.
void create_window_task(const platform::App& app, const std::string& label, const url::Url& address);

platform::Window get_main_window(const platform::App& app);

// The focused app window, else the main window, else null. Never creates a window.
platform::Window get_focused_or_main_window(const platform::App& app);

// Show, unminimize, focus; every step runs whatever the one before did.
void bring_to_front(const platform::Window& window);

// The document-title hook: the window's title follows the page's exactly, except on the engine's
// error page, where it is the name of the known workspace whose load failed, else the product's.
void sync_window_title(const platform::Window& window, const platform::PageTitle& title);

}  // namespace mivon
