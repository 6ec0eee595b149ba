/*
 * Handles the shell's run, window and relaunch events. The main window's position and size go into
 * the SavedFrame record on every move or resize and are written out on close and exit; reopen and
 * a second launch bring a window to the front.
 */
#include "main/run_events.h"

#include "frame/saved_frame.h"
#include "state/desktop.h"
#include "windows/app_windows.h"

namespace mivon {

void handle_run_event(const platform::App& app, const platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  switch (event.kind) {
    case Kind::exit:
    case Kind::exit_requested:
      if (const auto saved = app.state<SavedFrame>()) save_frame(*saved);
      return;
    case Kind::reopen:
      // Only a reopen with no visible window brings the main window back.
      if (event.has_visible_windows) return;
      if (const auto main = get_main_window(app)) bring_to_front(main);
      return;
    case Kind::ready:
    case Kind::other:
      return;
  }
}

void handle_window_event(const platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::destroyed) {
    // Runs for every window, before the main-window filter below.
    if (const auto desktop = window->app().state<Desktop>()) forget_window_state(*desktop, window->label());
  }
  if (window->label() != main_window_label) return;
  const auto saved = window->app().state<SavedFrame>();
  if (!saved) return;
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::resized:
    case Kind::moved:
      capture_frame(*saved, window);
      return;
    case Kind::close_requested:
      capture_frame(*saved, window);
      save_frame(*saved);
      // Stops the close and hides the window, so the program keeps running.
      event.close.prevent();
      (void)window->hide();
      return;
    default:
      return;
  }
}

void handle_second_instance(const platform::App& app, const std::vector<std::string>&,
                            const std::string&) {
  if (const auto window = get_focused_or_main_window(app)) bring_to_front(window);
}

}  // namespace mivon
