#pragma once

// The application menu as the program describes it to the shell.

#include <string>
#include <vector>

namespace mivon::platform {

struct MenuItem {
  enum class Kind { custom, submenu, separator, standard };
  Kind kind = Kind::custom;
  std::string id;           // custom items: reported in menu events
  std::string text;
  std::string accelerator;  // e.g. "CmdOrCtrl+N"; empty for none
  std::string standard;     // standard items: which one ("quit", "copy", ...)
  std::vector<MenuItem> items;  // submenus
};

struct Menu {
  std::vector<MenuItem> items;  // top-level submenus
};

}  // namespace mivon::platform
