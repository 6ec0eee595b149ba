/*
 * Builds the menu bar and acts on its custom items. The custom items are built from a fixed table,
 * given their extra shortcuts, then moved one by one into menu slots beside the menu layer's
 * standard items; a chosen item comes back through handle_menu_event by its id, which must match
 * the table's. Zoom changes go through the Desktop record, which is given the window's label.
 */
#include "menu/app_menu.h"

#include <array>

#include "config/app_context.h"
#include "workspace/link_kinds.h"
#include "links/policies.h"
#include "state/desktop.h"
#include "windows/app_windows.h"
#include "windows/zoom.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

// One custom item: the id that menu events carry back, its shown text, and its main accelerator
// text.
struct CustomItem {
  const char* id;
  const char* text;
  const char* accelerator;
};

// Each id here is looked up by handle_menu_event and taken once by build_app_menu; an id dropped
// from this table while still taken below would make that take throw.
constexpr std::array<CustomItem, 9> custom_items = {{
    {"switch-workspace", "Use a Different Server\u2026", "CmdOrCtrl+Shift+O"},
    {"new-window", "New Window", "CmdOrCtrl+Shift+N"},
    {"open-in-browser", "Open in Browser", "CmdOrCtrl+Shift+B"},
    {"reload", "Reload", "CmdOrCtrl+R"},
    // Alt+arrow is what browsers here use, and what the menu shows; Super+[ is often the window
    // manager's, but works where it is not.
    {"back", "Back", "Alt+Left"},
    {"forward", "Forward", "Alt+Right"},
    {"actual-size", "Actual Size", "CmdOrCtrl+0"},
    {"zoom-in", "Zoom In", "CmdOrCtrl+="},
    {"zoom-out", "Zoom Out", "CmdOrCtrl+-"},
}};

// Further keys that do the same as an item, as Linux users reach for them: after the item's own,
// so the menu shows that one.
constexpr std::array<std::pair<const char*, const char*>, 13> further_keys = {{
    {"reload", "F5"},
    {"reload", "Ctrl+Shift+R"},
    {"reload", "Shift+F5"},
    {"reload", "BrowserRefresh"},
    {"back", "Cmd+["},
    {"back", "BrowserBack"},
    {"forward", "Cmd+]"},
    {"forward", "BrowserForward"},
    {"actual-size", "Ctrl+Numpad0"},
    {"zoom-in", "Ctrl+Plus"},
    {"zoom-in", "Ctrl+Shift+="},
    {"zoom-in", "Ctrl+NumpadAdd"},
    {"zoom-out", "Ctrl+NumpadSubtract"},
}};

// The new factor comes from the Desktop record, stepped for this window's label; the view is then
// set to it, and the result of that call is dropped.
void zoom(const platform::App& app, const platform::Window& window, ZoomAction action) {
  const double factor = step_zoom(*app.state<Desktop>(), window->label(), action);
  (void)window->set_zoom(factor);
}

}  // namespace

Result<platform::MenuItem> build_menu_item(const platform::App&, const std::string& id,
                                           const std::string& text, const std::string& accelerator) {
  std::optional<platform::Accelerator> parsed;
  if (auto a = platform::parse_accelerator(accelerator)) parsed = std::move(*a);
  return platform::custom_item(id, text, true, std::move(parsed));
}

Result<platform::Menu> build_app_menu(const platform::App& app) {
  // Keyed by id so the further keys and the layout below can find each item; emplace keeps the
  // first of any duplicate id.
  std::map<std::string, platform::MenuItem> built;
  for (const CustomItem& item : custom_items) {
    auto made = build_menu_item(app, item.id, item.text, item.accelerator);
    if (!made) return Error{made.error()};
    built.emplace(item.id, std::move(*made));
  }
  // Appended after each item's own accelerator; a key that fails to parse is skipped, and an id
  // missing from the map throws from at.
  for (const auto& [id, key] : further_keys) {
    if (auto parsed = platform::parse_accelerator(key)) built.at(id).accelerators.push_back(std::move(*parsed));
  }
  // Moves an item out of the map, so each id must be taken once; a second take would get a
  // moved-from item.
  const auto take = [&](const char* id) { return std::move(built.at(id)); };

  const auto& config = app->context().config;
  platform::AboutInfo about{"Mivon", config.version, config.about_website, config.about_website_label};

  using platform::separator;
  using platform::standard_item;
  using platform::StandardItem;
  // The menu layer here has no Services, Hide, Hide Others or Show All: Linux desktops have no
  // such commands.
  std::vector<std::pair<const char*, std::vector<platform::MenuItem>>> layout;
  // Submenus in bar order; each entry's place in its list is its place in the menu.
  layout.push_back({"Mivon",
                    {platform::about_item(std::move(about)), separator(), take("switch-workspace"),
                     separator(), standard_item(StandardItem::quit)}});
  layout.push_back({"File", {take("new-window"), take("open-in-browser"), separator(),
                             standard_item(StandardItem::close_window)}});
  layout.push_back({"Edit",
                    {standard_item(StandardItem::undo), standard_item(StandardItem::redo), separator(),
                     standard_item(StandardItem::cut), standard_item(StandardItem::copy),
                     standard_item(StandardItem::paste), standard_item(StandardItem::select_all)}});
  layout.push_back({"View", {take("reload"), separator(), take("actual-size"), take("zoom-in"),
                             take("zoom-out"), separator(), standard_item(StandardItem::full_screen)}});
  layout.push_back({"Go", {take("back"), take("forward")}});
  layout.push_back({"Window", {standard_item(StandardItem::minimize), standard_item(StandardItem::zoom),
                               separator(), standard_item(StandardItem::bring_all_to_front)}});

  // A submenu that fails to build fails the whole bar, so the shell gets the error instead of a
  // partial menu.
  std::vector<platform::MenuItem> submenus;
  for (auto& [title, entries] : layout) {
    auto made = platform::submenu(title, std::move(entries));
    if (!made) return Error{made.error()};
    submenus.push_back(std::move(*made));
  }
  return platform::menu_bar(std::move(submenus));
}

void handle_menu_event(const platform::App& app, const platform::MenuEvent& event) {
  const std::string& id = event.id;
  // New Window needs no source window: it opens the current workspace's address, and does nothing
  // when there is none.
  if (id == "new-window") {
    if (const auto address = get_current_workspace_url(*app.state<Desktop>())) {
      open_new_window(app, *address);
    }
    return;
  }
  // Other items act on the window the event names, else the focused or main window; a label that
  // is not an app window gives null and ends the action here.
  const platform::Window window = event.window ? app->window(*event.window) : get_focused_or_main_window(app);
  if (!window) return;
  if (id == "back") {
    (void)window->eval("history.back()", platform::LoadBy::user);
  } else if (id == "forward") {
    (void)window->eval("history.forward()", platform::LoadBy::user);
  } else if (id == "reload") {
    (void)window->reload();
  } else if (id == "zoom-in") {
    zoom(app, window, ZoomAction::in);
  } else if (id == "zoom-out") {
    zoom(app, window, ZoomAction::out);
  } else if (id == "actual-size") {
    zoom(app, window, ZoomAction::reset);
  } else if (id == "open-in-browser") {
    // Only an address that is_workspace_url accepts goes to the browser; any other page is left
    // alone.
    const auto address = window->url();
    if (address && is_workspace_url(*app.state<Desktop>(), *address)) {
      open_in_browser(app->opener(), *address);
    }
  } else if (id == "switch-workspace") {
    (void)show_workspace_chooser(window, platform::LoadBy::user);
  }
}

}  // namespace mivon
