#pragma once

// The application menu bar and what its custom items do.

#include <string>

#include "platform/app.h"
#include "platform/menu.h"

namespace mivon {

// One enabled custom item; an accelerator text that does not parse leaves it without a shortcut.
Result<platform::MenuItem> build_menu_item(const platform::App& app, const std::string& id,
                                           const std::string& text, const std::string& accelerator);

// The menu bar: the program's custom items among the menu layer's standard ones. Main thread,
// once, before any window exists.
Result<platform::Menu> build_app_menu(const platform::App& app);

// Acts on a chosen custom item; every failure ends the action silently. Main thread.
void handle_menu_event(const platform::App& app, const platform::MenuEvent& event);

}  // namespace mivon
