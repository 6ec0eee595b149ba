#pragma once

#include "platform/menu.h"

namespace mivon::platform::gtk {

class GtkShell;

// Installs `menu` as the application's menu bar; custom items report their ids as menu events.
void install_menu_bar(GtkShell* shell, const Menu& menu);

}  // namespace mivon::platform::gtk
