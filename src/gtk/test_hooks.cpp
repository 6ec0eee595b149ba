/*
 * Test-side drivers of the GTK shell. Each public function runs on the main thread through
 * run_and_wait and finds the web context, a window's view or its menu bar. It then reads state
 * (asset counts, bridge bytes, menu contents) or injects synthetic key, button and touch events
 * through gtk_main_do_event. The shared helpers preset their result to "the application is
 * ending", which stays when the main-thread lambda never ran. Menu inspection walks widgets with
 * gtk_container_forall so internal children are visited. close_and_count_view_widgets watches the
 * view's children with weak pointers to see which outlive the window's destruction.
 */
#include "gtk/test_hooks.h"

#include <memory>
#include <vector>

#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"
#include "gtk/menu_bar.h"
#include "gtk/scheme_handlers.h"

namespace mivon::platform::gtk {

namespace {

// Runs `fn` with the web context on the main thread, and waits for it.
template <class Fn>
Result<void> with_web_context(const App& app, Fn&& fn) {
  // A shell that is not the GTK one yields nullptr here rather than throwing.
  auto* shell = dynamic_cast<GtkShell*>(&app.shell());
  if (shell == nullptr) return fail("not the GTK shell");
  // Kept as the answer when run_and_wait returns without running the lambda.
  Result<void> result = fail("the application is ending");
  shell->main_thread().run_and_wait([&] {
    if (shell->web_context() == nullptr) {
      result = fail("the web context is not set up yet");
      return;
    }
    // `fn` runs only with a non-null context.
    fn(shell->web_context());
    result = success();
  });
  return result;
}

}  // namespace

Result<void> allow_tls_certificate_for_host(const App& app, const std::string& certificate_pem,
                                            const std::string& host) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate =
      g_tls_certificate_new_from_pem(certificate_pem.c_str(), -1, &error);
  // The PEM is parsed on the caller's thread before the hop; GIO sets `error` whenever it returns
  // no certificate.
  if (certificate == nullptr) return fail(std::string("not a certificate: ") + error->message);
  return with_web_context(app, [&](WebKitWebContext* context) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  });
}

std::map<std::string, std::uint64_t> asset_requests(const App& app) {
  std::map<std::string, std::uint64_t> counts;
  (void)with_web_context(app, [&](WebKitWebContext* context) {
    // Copied inside the lambda because the counters belong to the main thread.
    counts = scheme_counters(context).asset_requests;
  });
  return counts;
}

namespace {

void send_key(GtkWidget* window, GdkEventType type, guint keyval, GdkModifierType modifiers) {
  GdkEvent* event = gdk_event_new(type);
  // The extra reference balances the one gdk_event_free releases.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = static_cast<guint>(modifiers);
  GdkDisplay* display = gtk_widget_get_display(window);
  // The event carries the seat's keyboard, so handlers that ask for its device find one.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The hardware keycode and group come from the first keymap entry; a keyval that no key on the
  // layout produces keeps them at zero.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  // Delivered at once through GTK's normal dispatch, on the main thread.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void send_button(GtkWidget* view, GdkEventType type, int x, int y) {
  GdkWindow* target = gtk_widget_get_window(view);
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = 1;
  event->button.x = x;
  event->button.y = y;
  int origin_x = 0;
  int origin_y = 0;
  // Root coordinates add the window's screen origin, e.g. origin (100,50) and click (10,20) give
  // (110,70).
  gdk_window_get_origin(target, &origin_x, &origin_y);
  event->button.x_root = origin_x + x;
  event->button.y_root = origin_y + y;
  // A release reports button 1 as held until then, as real release events do.
  if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
  GdkDisplay* display = gtk_widget_get_display(view);
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void send_touch(GtkWidget* view, GdkEventType type, int x, int y) {
  GdkWindow* target = gtk_widget_get_window(view);
  GdkEvent* event = gdk_event_new(type);
  event->touch.window = GDK_WINDOW(g_object_ref(target));
  event->touch.send_event = TRUE;
  event->touch.time = GDK_CURRENT_TIME;
  // One finger: the same sequence from its begin to its end.
  event->touch.sequence = reinterpret_cast<GdkEventSequence*>(GINT_TO_POINTER(1));
  // Marks this sequence as the one GTK may turn into pointer events.
  event->touch.emulating_pointer = TRUE;
  event->touch.x = x;
  event->touch.y = y;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  event->touch.x_root = origin_x + x;
  event->touch.y_root = origin_y + y;
  GdkDisplay* display = gtk_widget_get_display(view);
  // The seat's pointer device stands in for a touchscreen.
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Runs `fn` with the web view of the window labelled `label` on the main thread, once the view
// is on screen, and waits for it.
template <class Fn>
Result<void> with_view_on_screen(const App& app, const std::string& label, Fn&& fn) {
  auto* shell = dynamic_cast<GtkShell*>(&app.shell());
  if (shell == nullptr) return fail("not the GTK shell");
  Result<void> result = fail("the application is ending");
  shell->main_thread().run_and_wait([&] {
    const auto window = std::dynamic_pointer_cast<GtkAppWindow>(shell->window(label));
    WebKitWebView* view = window ? window->view() : nullptr;
    // The view must be realized: the send helpers need its GdkWindow and screen origin.
    if (view == nullptr || gtk_widget_get_window(GTK_WIDGET(view)) == nullptr) {
      result = fail("no such window on screen");
      return;
    }
    fn(GTK_WIDGET(view));
    result = success();
  });
  return result;
}

}  // namespace

Result<void> press_keys(const App& app, const std::string& label, const std::string& accelerator) {
  // Zero repeats: one press, then one release.
  return hold_key(app, label, accelerator, 0);
}

Result<void> hold_key(const App& app, const std::string& label, const std::string& accelerator,
                      int repeats) {
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return Error{parsed.error()};
  guint keyval = 0;
  GdkModifierType modifiers{};
  // The shell's accelerator is converted into the string form gtk_accelerator_parse reads; it
  // leaves keyval at 0 when it cannot parse it.
  gtk_accelerator_parse(gtk_accelerator(*parsed).c_str(), &keyval, &modifiers);
  if (keyval == 0) return fail("no key for " + accelerator);
  return with_view_on_screen(app, label, [&](GtkWidget* view) {
    // Keys go to the toplevel, which routes them to its focus widget, so the view is focused
    // first.
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    gtk_widget_grab_focus(view);
    // `repeats + 1` presses before a single release, like auto-repeat: repeats 2 sends three
    // presses.
    for (int press = 0; press <= repeats; ++press) send_key(toplevel, GDK_KEY_PRESS, keyval, modifiers);
    send_key(toplevel, GDK_KEY_RELEASE, keyval, modifiers);
  });
}

Result<void> click(const App& app, const std::string& label, int x, int y) {
  return with_view_on_screen(app, label, [&](GtkWidget* view) {
    send_button(view, GDK_BUTTON_PRESS, x, y);
    send_button(view, GDK_BUTTON_RELEASE, x, y);
  });
}

namespace {

// The first widget in `widget`'s tree (itself included) that `wanted` picks, internal children
// too, which only forall visits: the window holds its menu bar as one.
GtkWidget* find_widget(GtkWidget* widget, bool (*wanted)(GtkWidget*)) {
  // Depth-first, the widget before its children; the first match wins.
  if (wanted(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    bool (*wanted)(GtkWidget*);
    GtkWidget* found;
  } search{wanted, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* state = static_cast<Search*>(data);
        // Once a match is found, the remaining siblings are not searched.
        if (state->found == nullptr) state->found = find_widget(child, state->wanted);
      },
      &search);
  return search.found;
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
  return find_widget(widget, [](GtkWidget* w) { return GTK_IS_MENU_BAR(w) != 0; });
}

GtkAccelLabel* find_accel_label(GtkWidget* widget) {
  GtkWidget* found = find_widget(widget, [](GtkWidget* w) { return GTK_IS_ACCEL_LABEL(w) != 0; });
  return found != nullptr ? GTK_ACCEL_LABEL(found) : nullptr;
}

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  // g_autoptr frees only the list, not the widgets in it.
  g_autoptr(GList) list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item != nullptr; item = item->next) out.push_back(GTK_WIDGET(item->data));
  return out;
}

// The entry's text as shown (mnemonic marks gone) and the shortcut beside it.
std::string shown_entry(GtkWidget* item) {
  // Separators show as "---".
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
  GtkAccelLabel* label = find_accel_label(item);
  if (label == nullptr) return "(no label)";
  // gtk_label_get_text returns the text without mnemonic underscores.
  std::string text = gtk_label_get_text(GTK_LABEL(label));
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accel_label_get_accel(label, &key, &modifiers);
  if (key != 0) {
    // A human-readable label such as "Ctrl+Q", put after a tab.
    g_autofree gchar* shortcut = gtk_accelerator_get_label(key, modifiers);
    text += std::string("\t") + shortcut;
  }
  return text;
}

}  // namespace

Result<std::vector<ShownMenu>> shown_menu_bar(const App& app, const std::string& label) {
  auto* shell = dynamic_cast<GtkShell*>(&app.shell());
  if (shell == nullptr) return fail("not the GTK shell");
  Result<std::vector<ShownMenu>> result = fail("the application is ending");
  shell->main_thread().run_and_wait([&] {
    const auto window = std::dynamic_pointer_cast<GtkAppWindow>(shell->window(label));
    WebKitWebView* view = window ? window->view() : nullptr;
    // The menu bar is searched from the view's toplevel.
    GtkWidget* bar = view != nullptr ? find_menu_bar(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
    if (bar == nullptr) {
      result = fail("no menu bar in that window");
      return;
    }
    std::vector<ShownMenu> menus;
    for (GtkWidget* top : children(bar)) {
      // Hidden top menus are skipped, as are hidden entries below.
      if (!gtk_widget_get_visible(top)) continue;
      ShownMenu menu;
      // The title stays empty when no accel label is found.
      if (GtkAccelLabel* title = find_accel_label(top)) menu.title = gtk_label_get_text(GTK_LABEL(title));
      // A top item without a submenu gives a menu with no entries.
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))) {
        for (GtkWidget* entry : children(submenu)) {
          if (gtk_widget_get_visible(entry)) menu.entries.push_back(shown_entry(entry));
        }
      }
      menus.push_back(std::move(menu));
    }
    result = std::move(menus);
  });
  return result;
}

Result<void> tap(const App& app, const std::string& label, int x, int y) {
  return with_view_on_screen(app, label, [&](GtkWidget* view) {
    send_touch(view, GDK_TOUCH_BEGIN, x, y);
    send_touch(view, GDK_TOUCH_END, x, y);
  });
}

Result<void> choose_menu_action(const App& app, const std::string& action) {
  auto* shell = dynamic_cast<GtkShell*>(&app.shell());
  if (shell == nullptr) return fail("not the GTK shell");
  Result<void> result = fail("the application is ending");
  shell->main_thread().run_and_wait([&] {
    GActionGroup* actions = G_ACTION_GROUP(shell->application());
    // Looked up on the GApplication's own action group, so a missing action is reported instead of
    // silently ignored.
    if (!g_action_group_has_action(actions, action.c_str())) {
      result = fail("no action " + action);
      return;
    }
    // Activated without a parameter.
    g_action_group_activate_action(actions, action.c_str(), nullptr);
    result = success();
  });
  return result;
}

Result<ViewWidgets> close_and_count_view_widgets(const App& app, const std::string& label) {
  auto* shell = dynamic_cast<GtkShell*>(&app.shell());
  if (shell == nullptr) return fail("not the GTK shell");
  Result<ViewWidgets> result = fail("the application is ending");
  shell->main_thread().run_and_wait([&] {
    const auto window = std::dynamic_pointer_cast<GtkAppWindow>(shell->window(label));
    WebKitWebView* view = window ? window->view() : nullptr;
    if (view == nullptr) {
      result = fail("no such window");
      return;
    }
    // Each weak pointer is cleared when its widget is finalized.
    std::vector<std::unique_ptr<gpointer>> watched;
    gtk_container_forall(GTK_CONTAINER(view), [](GtkWidget* child, gpointer into) {
      auto& list = *static_cast<std::vector<std::unique_ptr<gpointer>>*>(into);
      // Each gpointer is heap-held so its address stays fixed while the vector grows.
      list.push_back(std::make_unique<gpointer>(child));
      g_object_add_weak_pointer(G_OBJECT(child), list.back().get());
    }, &watched);
    // Any slot still non-null afterwards belongs to a child that outlived the window.
    window->destroy();
    // The total watched, then how many were left.
    ViewWidgets counts{watched.size(), 0};
    for (const auto& pointer : watched) {
      if (*pointer == nullptr) continue;
      ++counts.left;
      // Survivors drop the weak pointer so GObject never writes into a slot freed with `watched`.
      g_object_remove_weak_pointer(G_OBJECT(*pointer), pointer.get());
    }
    result = counts;
  });
  return result;
}

std::uint64_t bridge_body_bytes_read(const App& app) {
  std::uint64_t bytes = 0;
  (void)with_web_context(app, [&](WebKitWebContext* context) {
    bytes = scheme_counters(context).body_bytes_read;
  });
  return bytes;
}

}  // namespace mivon::platform::gtk
