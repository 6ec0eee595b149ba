#pragma once

// An app window: one native window holding one web view, both under one label. Every operation
// may fail with an error text and may be called from any thread: on the main thread it is carried
// out at once; from a worker, changes are queued to the main thread in order (their own failures
// are then not reported) and queries wait for the main thread's answer.
//
// An operation that takes arguments checks them here, once, before any shell or thread hop sees
// them, so that every shell refuses the same input with the same text from every thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "base/result.h"
#include "url/url.h"

namespace mivon::platform {

class App;

// Whom a load that the program starts is for. The program starts some on the user's behalf (a link
// of its scheme, a menu item, a finished sign-in, a workspace chosen on the start page), which
// count as a press of the user's: such a load may hand a page on to the browser. Its own loads
// (the way back from a page it does not keep) carry on with the press the window had.
enum class LoadBy { program, user };

class AppWindow {
 public:
  virtual ~AppWindow() = default;

  // Any thread.
  virtual const std::string& label() const = 0;
  // The application the window belongs to. Any thread.
  virtual App app() const = 0;

  // The native window.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  // UTF-8 text without NUL characters.
  Result<void> set_title(const std::string& title);
  virtual Result<std::string> title() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  // The outer frame's top-left corner; finite coordinates within the window system's range.
  Result<void> set_position(LogicalPosition position);
  // The inner size; positive, finite and within the window system's range.
  Result<void> set_size(LogicalSize size);
  virtual Result<void> maximize() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  // The application's badge (one for the whole application, whichever window sets it); no count
  // removes it, and a count is never negative.
  Result<void> set_badge_count(std::optional<std::int64_t> count);

  // The web view.
  // Only web pages (http, https) and the local asset origin (app://localhost): never a script
  // address, a file, inline data or anything else a server or a link might slip in.
  Result<void> navigate(const url::Url& address, LoadBy by);
  virtual Result<url::Url> url() = 0;
  // UTF-8 script text, run in the page's top frame; a script that may start a load says whom for.
  Result<void> eval(const std::string& script, LoadBy by = LoadBy::program);
  // On the user's behalf.
  virtual Result<void> reload() = 0;
  // Page zoom; a finite factor above 0 (1 is actual size).
  Result<void> set_zoom(double factor);

 private:
  // The shell's side of the operations above, given only arguments that passed their checks.
  virtual Result<void> do_set_title(const std::string& title) = 0;
  virtual Result<void> do_set_position(LogicalPosition position) = 0;
  virtual Result<void> do_set_size(LogicalSize size) = 0;
  virtual Result<void> do_set_badge_count(std::optional<std::int64_t> count) = 0;
  virtual Result<void> do_navigate(const url::Url& address, LoadBy by) = 0;
  virtual Result<void> do_eval(const std::string& script, LoadBy by) = 0;
  virtual Result<void> do_set_zoom(double factor) = 0;
};

using Window = std::shared_ptr<AppWindow>;

}  // namespace mivon::platform
