#pragma once

// What the shell's integration tests ask of the engine and the shell that the program never does:
// trust a test authority's server certificate, and tell what the shell's schemes were asked.
// Called from a thread other than the main thread (they wait for it).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app.h"

namespace mivon::platform::gtk {

// Accepts the PEM server certificate for TLS connections to `host`, whoever signed it.
Result<void> allow_tls_certificate_for_host(const App& app, const std::string& certificate_pem,
                                            const std::string& host);

// How often the local asset origin was asked for each path ("/index.html") since the start.
std::map<std::string, std::uint64_t> asset_requests(const App& app);

// Presses and releases `accelerator` (the menu layer's syntax) in the window labelled `label`,
// its web view focused, as the keyboard would.
Result<void> press_keys(const App& app, const std::string& label, const std::string& accelerator);

// Holds `accelerator`'s key down in the window labelled `label`, its web view focused, while the
// keyboard repeats its press `repeats` times, and releases it, as a held key would.
Result<void> hold_key(const App& app, const std::string& label, const std::string& accelerator,
                      int repeats);

// Chooses the application's own menu action `action` ("bring-all-to-front", ...), as a click on
// its menu item would.
Result<void> choose_menu_action(const App& app, const std::string& action);

// One menu of the menu bar as a window shows it: its title and its entries' texts, each followed
// by a tab and the shortcut shown beside it when there is one; "---" for a separator line.
struct ShownMenu {
  std::string title;
  std::vector<std::string> entries;
  bool operator==(const ShownMenu&) const = default;
};

// The menu bar inside the window labelled `label`, read from its widgets.
Result<std::vector<ShownMenu>> shown_menu_bar(const App& app, const std::string& label);

// Presses and releases the first mouse button at (x, y) of the web view of the window labelled
// `label`, in the view's logical pixels, as the mouse would.
Result<void> click(const App& app, const std::string& label, int x, int y);

// Touches the web view of the window labelled `label` at (x, y), in the view's logical pixels, and
// lifts the finger again, as a touchscreen's tap would.
Result<void> tap(const App& app, const std::string& label, int x, int y);

// The widgets inside a web view, the engine's hidden ones included: how many there were before
// its window was destroyed, and how many of those are still alive after.
struct ViewWidgets {
  std::size_t before = 0;
  std::size_t left = 0;
};

// Destroys the window labelled `label`, as closing it does once the program lets it go, and
// counts the widgets of its web view.
Result<ViewWidgets> close_and_count_view_widgets(const App& app, const std::string& label);

// How many bytes of command-call bodies the bridge has read since the start.
std::uint64_t bridge_body_bytes_read(const App& app);

}  // namespace mivon::platform::gtk
