#pragma once

// The application's menu bar on GTK, built from the program's menu description, and the key
// handling that lets pages see their keys before the menu's shortcuts do.

#include <gtk/gtk.h>

#include <string>

#include "platform/menu.h"

namespace mivon::platform::gtk {

class GtkShell;

// Installs `menu` as the application's menu bar; custom items report their ids as menu events,
// standard items act on the active window. Main thread.
void install_menu_bar(GtkShell* shell, const Menu& menu);

// The accelerator in GTK's syntax ("<Primary><Shift>n").
std::string gtk_accelerator(const Accelerator& accelerator);

// The key-press handler of every app window: the focused web view gets each key first and the
// menu's shortcuts only the keys the page left alone, so an editor's Ctrl+Z stays the editor's.
gboolean on_window_key_press(GtkWidget* window, GdkEventKey* event, gpointer);

}  // namespace mivon::platform::gtk
