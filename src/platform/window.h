#pragma once

// An app window: one native window holding one web view, both under one label. Every operation
// may fail with an error text. Called from a worker thread, changes are queued to the main thread
// in order and queries wait for the main thread's answer.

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

class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual const std::string& label() const = 0;
  // The application the window belongs to.
  virtual App app() const = 0;

  // The native window.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<void> set_position(LogicalPosition position) = 0;
  virtual Result<void> set_size(LogicalSize size) = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  // The application's badge (one for the whole application, whichever window sets it); no count
  // removes it.
  virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;

  // The web view.
  virtual Result<void> navigate(const url::Url& address) = 0;
  virtual Result<url::Url> url() = 0;
  virtual Result<void> eval(const std::string& script) = 0;
  virtual Result<void> reload() = 0;
  virtual Result<void> set_zoom(double factor) = 0;
};

using Window = std::shared_ptr<AppWindow>;

}  // namespace mivon::platform
