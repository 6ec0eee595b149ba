#include "gtk/menu_bar.h"

#include <gtk/gtk.h>

#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"

namespace mivon::platform::gtk {

namespace {

// "CmdOrCtrl+Shift+N" in the form GTK's accelerators take ("<Primary><Shift>n").
std::string gtk_accelerator(const std::string& accelerator) {
  std::string out;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    if (plus == start) plus = accelerator.find('+', start + 1);  // a "+" key
    const std::string part =
        accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      out += part.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(part[0]))) : part;
      break;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      out += "<Primary>";
    } else if (part == "Cmd" || part == "Command" || part == "Super") {
      out += "<Super>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      out += "<Alt>";
    }
    start = plus + 1;
  }
  return out;
}

void add_items(GtkShell* shell, GMenu* into, const std::vector<MenuItem>& items) {
  GObjectPtr<GMenu> section(g_menu_new());
  const auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
      g_menu_append_section(into, nullptr, G_MENU_MODEL(section.get()));
    }
    section.reset(g_menu_new());
  };
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator:
        flush();
        break;
      case MenuItem::Kind::submenu: {
        g_autoptr(GMenu) submenu = g_menu_new();
        add_items(shell, submenu, item.items);
        g_menu_append_submenu(section.get(), item.text.c_str(), G_MENU_MODEL(submenu));
        break;
      }
      case MenuItem::Kind::standard:
      case MenuItem::Kind::custom: {
        const std::string id = item.kind == MenuItem::Kind::standard ? "standard-" + item.standard : item.id;
        g_autoptr(GMenuItem) entry = g_menu_item_new(item.text.c_str(), nullptr);
        g_menu_item_set_action_and_target_value(entry, "app.menu", g_variant_new_string(id.c_str()));
        g_menu_append_item(section.get(), entry);
        if (!item.accelerator.empty()) {
          const std::string detailed = "app.menu('" + id + "')";
          const std::string accel = gtk_accelerator(item.accelerator);
          const char* accels[] = {accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(shell->application(), detailed.c_str(), accels);
        }
        break;
      }
    }
  }
  flush();
}

// Main thread, like every menu event handler it calls.
void on_menu_action(GSimpleAction*, GVariant* parameter, GtkShell* shell) {
  const std::string id = g_variant_get_string(parameter, nullptr);
  if (id == "standard-quit") return shell->quit();
  if (id.starts_with("standard-")) return;  // the web view handles editing keys itself
  for (const auto& handler : shell->hooks().menu_event_handlers) handler(shell->app(), MenuEvent{id});
}

}  // namespace

void install_menu_bar(GtkShell* shell, const Menu& menu) {
  // The action lives in the application, which the shell outlives.
  g_autoptr(GSimpleAction) action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_menu_action), shell);
  g_action_map_add_action(G_ACTION_MAP(shell->application()), G_ACTION(action));

  g_autoptr(GMenu) bar = g_menu_new();
  add_items(shell, bar, menu.items);
  gtk_application_set_menubar(shell->application(), G_MENU_MODEL(bar));
}

}  // namespace mivon::platform::gtk
