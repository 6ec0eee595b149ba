/*
 * Turns the mouse's back and forward buttons and Ctrl with the wheel on a web view into the menu
 * choices "back", "forward", "zoom-in" and "zoom-out", reported to the shell with the view's
 * label. connect_pointer_shortcuts makes one Pointer per view, owned by the view's object data so
 * it is freed with the view, and hands it to both signal handlers. The handlers reach the shell
 * only through a weak pointer, so once the shell is gone an event is simply dropped.
 */
#include "gtk/pointer_shortcuts.h"

#include <cmath>

#include "gtk/gtk_shell.h"

namespace mivon::platform::gtk {

namespace {

constexpr guint back_button = 8;
constexpr guint forward_button = 9;

struct Pointer {
  std::weak_ptr<GtkShell> shell;
  std::string label;
  // A wheel that scrolls smoothly reports a notch as 1.0 and a touchpad a little at a time: a step
  // is taken each time a whole notch has built up in one direction.
  double pending = 0;
};

void choose(const Pointer& pointer, const char* id) {
  const auto shell = pointer.shell.lock();
  if (shell) shell->choose_menu_item(MenuEvent{id, pointer.label});
}

// GTK reports double and triple clicks as extra events after the plain press; taking only the
// plain press keeps one click from going back several pages. TRUE keeps the button from the page.
gboolean on_button_press(WebKitWebView*, GdkEventButton* event, Pointer* pointer) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == back_button) {
    choose(*pointer, "back");
    return TRUE;
  }
  if (event->button == forward_button) {
    choose(*pointer, "forward");
    return TRUE;
  }
  return FALSE;
}

gboolean on_scroll(WebKitWebView*, GdkEventScroll* event, Pointer* pointer) {
  // The default modifier mask drops lock keys such as Num Lock, so Ctrl with them still zooms,
  // while Ctrl with Shift does not.
  const guint modifiers = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  if (modifiers != static_cast<guint>(GDK_CONTROL_MASK)) return FALSE;
  double notches = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: notches = -1; break;
    case GDK_SCROLL_DOWN: notches = 1; break;
    case GDK_SCROLL_SMOOTH: notches = event->delta_y; break;
    // Other directions, such as sideways, are still swallowed while Ctrl is held.
    default: return TRUE;
  }
  // A turn in the other direction drops what had built up: with 0.6 pending, a delta of -0.3
  // leaves -0.3, not 0.3.
  if (notches * pointer->pending < 0) pointer->pending = 0;
  pointer->pending += notches;
  // With 0.4 pending, a smooth delta of 1.7 makes 2.1: two zoom-out steps, leaving 0.1. Negative
  // deltas (up) zoom in.
  while (std::abs(pointer->pending) >= 1.0) {
    const bool up = pointer->pending < 0;
    pointer->pending += up ? 1.0 : -1.0;
    choose(*pointer, up ? "zoom-in" : "zoom-out");
  }
  return TRUE;
}

}  // namespace

void connect_pointer_shortcuts(WebKitWebView* view, std::weak_ptr<GtkShell> shell, std::string label) {
  auto* pointer = new Pointer{std::move(shell), std::move(label)};
  g_object_set_data_full(G_OBJECT(view), "mivon-pointer-shortcuts", pointer,
                         [](gpointer data) { delete static_cast<Pointer*>(data); });
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), pointer);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), pointer);
}

}  // namespace mivon::platform::gtk
