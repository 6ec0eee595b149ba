#include "gtk/menu_bar.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"

namespace mivon::platform::gtk {

namespace {

struct StandardSpec {
  StandardItem item;
  const char* action;  // in the "app." namespace
  const char* text;
  const char* accelerator;  // GTK syntax, or null
};

constexpr std::array<StandardSpec, 13> standard_specs = {{
    {StandardItem::about, "about", "_About Mivon", nullptr},
    {StandardItem::quit, "quit", "_Quit", "<Primary>q"},
    {StandardItem::close_window, "close-window", "_Close Window", "<Primary>w"},
    {StandardItem::undo, "undo", "_Undo", "<Primary>z"},
    {StandardItem::redo, "redo", "_Redo", "<Primary><Shift>z"},
    {StandardItem::cut, "cut", "Cu_t", "<Primary>x"},
    {StandardItem::copy, "copy", "_Copy", "<Primary>c"},
    {StandardItem::paste, "paste", "_Paste", "<Primary>v"},
    {StandardItem::select_all, "select-all", "Select _All", "<Primary>a"},
    {StandardItem::full_screen, "full-screen", "_Full Screen", "F11"},
    {StandardItem::minimize, "minimize", "Mi_nimize", "<Primary>m"},
    {StandardItem::zoom, "zoom", "_Zoom", nullptr},
    {StandardItem::bring_all_to_front, "bring-all-to-front", "_Bring All to Front", nullptr},
}};

const StandardSpec& spec_of(StandardItem item) {
  for (const StandardSpec& spec : standard_specs) {
    if (spec.item == item) return spec;
  }
  return standard_specs[0];
}

std::string key_name(const std::string& key) {
  static constexpr std::pair<const char*, const char*> gdk_names[] = {
      {"Plus", "plus"}, {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"Space", "space"},
      {"Enter", "Return"}, {"Backspace", "BackSpace"}, {"Numpad0", "KP_0"}, {"NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "KP_Subtract"}, {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"}, {"NumpadDecimal", "KP_Decimal"}, {"NumpadEnter", "KP_Enter"},
      // X's XF86Back, XF86Forward and XF86Reload.
      {"BrowserBack", "Back"}, {"BrowserForward", "Forward"}, {"BrowserRefresh", "Reload"}};
  for (const auto& [ours, gdk] : gdk_names) {
    if (key == ours) return gdk;
  }
  if (key.size() != 1) return key;  // "Left", "F11", "Tab", ... are GDK's names too
  switch (key[0]) {
    case '[': return "bracketleft";
    case ']': return "bracketright";
    case '=': return "equal";
    case '-': return "minus";
    case ',': return "comma";
    case '.': return "period";
    case '/': return "slash";
    case ';': return "semicolon";
    case '\'': return "apostrophe";
    case '`': return "grave";
    case '\\': return "backslash";
    default: return std::string(1, static_cast<char>(g_ascii_tolower(key[0])));
  }
}

// The web view of the active app window, or null.
WebKitWebView* active_view(GtkShell* shell) {
  GtkWindow* window = gtk_application_get_active_window(shell->application());
  if (window == nullptr) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

struct Installed {
  GtkShell* shell;
  AboutInfo about;
};

void show_about(Installed* installed) {
  GtkWindow* parent = gtk_application_get_active_window(installed->shell->application());
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, installed->about.name.c_str());
  gtk_about_dialog_set_version(about, installed->about.version.c_str());
  if (!installed->about.website.empty()) {
    gtk_about_dialog_set_website(about, installed->about.website.c_str());
    gtk_about_dialog_set_website_label(about, installed->about.website_label.c_str());
  }
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void editing(GtkShell* shell, const char* command) {
  if (WebKitWebView* view = active_view(shell)) webkit_web_view_execute_editing_command(view, command);
}

// Whether the user sees `window`, an app window: shown, and not minimized.
bool seen_app_window(GtkShell* shell, GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) return false;
  const std::shared_ptr<GtkAppWindow> app_window = shell->window_for_view(WEBKIT_WEB_VIEW(child));
  if (app_window == nullptr) return false;
  const auto visible = app_window->is_visible();
  const auto minimized = app_window->is_minimized();
  return visible.ok() && *visible && minimized.ok() && !*minimized;
}

// Raises the app windows the user sees over every other program's window, as they were stacked
// among themselves and the focused one on top. A hidden window (the main window after its close
// button) stays hidden, a minimized one stays minimized.
void bring_all_to_front(GtkShell* shell) {
  GtkApplication* application = shell->application();
  // GTK keeps its windows most recently focused first: the order to fall back on where the window
  // manager does not tell its stacking.
  std::vector<GtkWindow*> windows;
  for (GList* item = g_list_last(gtk_application_get_windows(application)); item != nullptr; item = item->prev) {
    if (seen_app_window(shell, GTK_WINDOW(item->data))) windows.push_back(GTK_WINDOW(item->data));
  }
  if (windows.empty()) return;
  // Bottom first; empty where the window manager does not say (and on Wayland).
  GList* stack = gdk_screen_get_window_stack(gtk_widget_get_screen(GTK_WIDGET(windows.front())));
  std::vector<std::pair<gint, GtkWindow*>> stacked;
  for (GtkWindow* window : windows) {
    stacked.emplace_back(g_list_index(stack, gtk_widget_get_window(GTK_WIDGET(window))), window);
  }
  g_list_free_full(stack, g_object_unref);
  std::stable_sort(stacked.begin(), stacked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  GtkWindow* focused = gtk_application_get_active_window(application);
  std::stable_partition(stacked.begin(), stacked.end(), [focused](const auto& s) { return s.second != focused; });
  // Each window presented goes over all the others: from the lowest up, they keep their order. The
  // time of the user's choice lets the window manager take it for the user's own request.
  const guint32 time = gtk_get_current_event_time();
  for (const auto& [height, window] : stacked) gtk_window_present_with_time(window, time);
}

void on_standard(GSimpleAction* action, GVariant*, Installed* installed) {
  GtkShell* shell = installed->shell;
  const std::string name = g_action_get_name(G_ACTION(action));
  GtkWindow* window = gtk_application_get_active_window(shell->application());
  if (name == "about") return show_about(installed);
  if (name == "quit") return shell->quit();
  if (name == "bring-all-to-front") return bring_all_to_front(shell);
  if (name == "undo") return editing(shell, WEBKIT_EDITING_COMMAND_UNDO);
  if (name == "redo") return editing(shell, WEBKIT_EDITING_COMMAND_REDO);
  if (name == "cut") return editing(shell, WEBKIT_EDITING_COMMAND_CUT);
  if (name == "copy") return editing(shell, WEBKIT_EDITING_COMMAND_COPY);
  if (name == "paste") return editing(shell, WEBKIT_EDITING_COMMAND_PASTE);
  if (name == "select-all") return editing(shell, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  if (window == nullptr) return;
  if (name == "close-window") return gtk_window_close(window);
  if (name == "minimize") return gtk_window_iconify(window);
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = native != nullptr ? gdk_window_get_state(native) : GdkWindowState{};
  if (name == "full-screen") {
    if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0) return gtk_window_unfullscreen(window);
    return gtk_window_fullscreen(window);
  }
  if (name == "zoom") {
    if (gtk_window_is_maximized(window)) return gtk_window_unmaximize(window);
    return gtk_window_maximize(window);
  }
}

void set_accels(GtkShell* shell, const std::string& detailed, std::vector<std::string> accels) {
  std::vector<const char*> texts;
  for (const std::string& accel : accels) texts.push_back(accel.c_str());
  texts.push_back(nullptr);
  gtk_application_set_accels_for_action(shell->application(), detailed.c_str(), texts.data());
}

void add_items(Installed* installed, GMenu* into, const std::vector<MenuItem>& items) {
  GtkShell* shell = installed->shell;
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
        add_items(installed, submenu, item.items);
        g_menu_append_submenu(section.get(), item.text.c_str(), G_MENU_MODEL(submenu));
        break;
      }
      case MenuItem::Kind::standard: {
        const StandardSpec& spec = spec_of(item.standard);
        if (item.about) installed->about = *item.about;
        const std::string detailed = std::string("app.") + spec.action;
        g_autoptr(GMenuItem) entry = g_menu_item_new(spec.text, detailed.c_str());
        g_menu_append_item(section.get(), entry);
        if (spec.accelerator != nullptr) set_accels(shell, detailed, {spec.accelerator});
        break;
      }
      case MenuItem::Kind::custom: {
        // Underscores in the program's texts are text, not mnemonics.
        g_auto(GStrv) pieces = g_strsplit(item.text.c_str(), "_", -1);
        g_autofree gchar* escaped = g_strjoinv("__", pieces);
        g_autoptr(GMenuItem) entry = g_menu_item_new(escaped, nullptr);
        g_menu_item_set_action_and_target_value(entry, "app.menu", g_variant_new_string(item.id.c_str()));
        g_menu_append_item(section.get(), entry);
        std::vector<std::string> accels;
        for (const Accelerator& accelerator : item.accelerators) accels.push_back(gtk_accelerator(accelerator));
        if (!accels.empty()) {
          g_autofree gchar* target = g_variant_print(g_variant_new_string(item.id.c_str()), FALSE);
          set_accels(shell, std::string("app.menu(") + target + ")", std::move(accels));
        }
        break;
      }
    }
  }
  flush();
}

// Main thread, like every menu event handler it calls.
void on_menu_action(GSimpleAction*, GVariant* parameter, GtkShell* shell) {
  shell->choose_menu_item(MenuEvent{g_variant_get_string(parameter, nullptr), std::nullopt});
}

}  // namespace

std::string gtk_accelerator(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += "<Primary>";
  if (accelerator.super) out += "<Super>";
  if (accelerator.shift) out += "<Shift>";
  if (accelerator.alt) out += "<Alt>";
  return out + key_name(accelerator.key);
}

gboolean on_window_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  // Alt+Left and Alt+Right are history keys of the application, as in every browser here: a page
  // would only scroll with them.
  const guint modifiers = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  if (modifiers == static_cast<guint>(GDK_MOD1_MASK) && (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_Right) &&
      gtk_window_activate_key(GTK_WINDOW(window), event)) {
    return TRUE;
  }
  // The web view answers at once and hands back, later and through this handler again, each key
  // its page did not take; only then may the window's shortcuts have it.
  if (gtk_window_propagate_key_event(GTK_WINDOW(window), event)) return TRUE;
  gtk_window_activate_key(GTK_WINDOW(window), event);
  return TRUE;
}

void install_menu_bar(GtkShell* shell, const Menu& menu) {
  // Lives as long as the application, which the shell outlives.
  auto* installed = new Installed{shell, {}};
  g_object_set_data_full(G_OBJECT(shell->application()), "mivon-menu", installed,
                         [](gpointer data) { delete static_cast<Installed*>(data); });

  g_autoptr(GSimpleAction) action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_menu_action), shell);
  g_action_map_add_action(G_ACTION_MAP(shell->application()), G_ACTION(action));
  for (const StandardSpec& spec : standard_specs) {
    g_autoptr(GSimpleAction) standard = g_simple_action_new(spec.action, nullptr);
    g_signal_connect(standard, "activate", G_CALLBACK(on_standard), installed);
    g_action_map_add_action(G_ACTION_MAP(shell->application()), G_ACTION(standard));
  }

  g_autoptr(GMenu) bar = g_menu_new();
  add_items(installed, bar, menu.items);
  gtk_application_set_menubar(shell->application(), G_MENU_MODEL(bar));
}

}  // namespace mivon::platform::gtk
