#pragma once

// The application menu as the program describes it to the shell, and the menu layer's accelerator
// syntax.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mivon::platform {

// A key with its modifiers. "CmdOrCtrl" and "Ctrl" are the Control key here; "Cmd" and "Super" are
// the Super key, which Linux desktops leave to the window manager, so such shortcuts are rare.
struct Accelerator {
  bool control = false;
  bool super = false;
  bool shift = false;
  bool alt = false;
  // One printable character ("N", "[", "=", "-", "0"; letters upper case) or a named key ("Left",
  // "F11", "Escape", ...).
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+Shift+N" and the like: modifiers, then exactly one key, joined by "+"; names are
// matched without regard to letter case. Fails for an unknown modifier, an unknown or missing key,
// or more than one key.
Result<Accelerator> parse_accelerator(std::string_view text);

// The items the menu layer provides itself, with its own texts, shortcuts and actions.
enum class StandardItem {
  about,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  full_screen,
  minimize,
  zoom,  // the window's maximize button, not page zoom
  bring_all_to_front,
};

struct AboutInfo {
  std::string name;
  std::string version;
  std::string website;
  std::string website_label;
};

struct MenuItem {
  enum class Kind { custom, submenu, separator, standard };
  Kind kind = Kind::custom;
  std::string id;  // custom items: reported in menu events
  std::string text;
  bool enabled = true;
  // The first is shown beside the item; every one of them chooses it.
  std::vector<Accelerator> accelerators;
  StandardItem standard = StandardItem::about;
  std::optional<AboutInfo> about;  // the About item
  std::vector<MenuItem> items;     // submenus
};

struct Menu {
  std::vector<MenuItem> items;  // top-level submenus
};

// The menu layer's constructors. An id must not be empty, and texts are UTF-8 without NUL
// characters, since the toolkit takes C strings.
Result<MenuItem> custom_item(std::string id, std::string text, bool enabled,
                             std::optional<Accelerator> accelerator);
MenuItem standard_item(StandardItem which);
MenuItem about_item(AboutInfo about);
MenuItem separator();
Result<MenuItem> submenu(std::string title, std::vector<MenuItem> items);
Result<Menu> menu_bar(std::vector<MenuItem> submenus);

}  // namespace mivon::platform
