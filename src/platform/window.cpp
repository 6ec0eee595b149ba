/*
 * Checks the arguments of the window operations and of building a window, then passes them to the
 * shell's do_ methods; a failed check returns its error text and the shell is not called. Each
 * public operation pairs one check with one do_ method, so the same input gets the same text
 * whatever the shell or thread. Building a window checks the address only when the spec holds a
 * url::Url.
 */
#include "platform/window.h"

#include <cmath>

#include "platform/app.h"

#include "url/utf8.h"

namespace mivon::platform {

namespace {

// Beyond this the toolkits' integer coordinates overflow; no screen comes near it.
constexpr double largest_coordinate = 1 << 20;

// NaN and both infinities fail isfinite; a magnitude of exactly 2^20 (1,048,576) still passes,
// 1,048,577 does not.
bool in_range(double value) { return std::isfinite(value) && std::fabs(value) <= largest_coordinate; }

// Text counts as UTF-8 only when utf8_sanitize hands it back byte for byte unchanged.
bool is_utf8(const std::string& text) { return url::utf8_sanitize(text) == text; }

Result<void> check_title(const std::string& title) {
  if (!is_utf8(title)) return fail("invalid window title: not UTF-8 text");
  // A NUL byte is valid UTF-8, so the check above lets it through and this one is needed.
  if (title.find('\0') != std::string::npos) return fail("invalid window title: it holds a NUL character");
  return success();
}

Result<void> check_position(LogicalPosition position) {
  if (!in_range(position.x) || !in_range(position.y)) {
    return fail("invalid window position: x and y must be finite numbers within the screen's range");
  }
  return success();
}

Result<void> check_size(LogicalSize size) {
  // NaN is already refused by in_range before the comparisons; a width or height of 0 fails here.
  if (!in_range(size.width) || !in_range(size.height) || size.width <= 0 || size.height <= 0) {
    return fail("invalid window size: width and height must be positive finite numbers");
  }
  return success();
}

Result<void> check_badge_count(std::optional<std::int64_t> count) {
  // No count passes and removes the badge; 0 is allowed.
  if (count && *count < 0) return fail("invalid badge count: it must not be negative");
  return success();
}

Result<void> check_navigation(const url::Url& address) {
  // The parser gives the scheme and host in lower case.
  const bool web_page = address.scheme == "http" || address.scheme == "https";
  const bool local_origin = address.scheme == "app" && address.host &&
                            address.host->kind == url::Host::Kind::Opaque &&
                            address.host->name == "localhost" && !address.port;
  if (!web_page && !local_origin) return fail("a window shows only http, https and app://localhost pages");
  return success();
}

Result<void> check_script(const std::string& script) {
  if (!is_utf8(script)) return fail("invalid script: not UTF-8 text");
  return success();
}

Result<void> check_zoom(double factor) {
  // NaN and infinities fail the first test; 0 and negative factors fail the second, while 0.5 or 3
  // pass.
  if (!std::isfinite(factor) || factor <= 0) return fail("invalid zoom factor: it must be a finite number above 0");
  return success();
}

}  // namespace

Result<void> AppWindow::set_title(const std::string& title) {
  if (auto checked = check_title(title); !checked) return checked;
  return do_set_title(title);
}

Result<void> AppWindow::set_position(LogicalPosition position) {
  if (auto checked = check_position(position); !checked) return checked;
  return do_set_position(position);
}

Result<void> AppWindow::set_size(LogicalSize size) {
  if (auto checked = check_size(size); !checked) return checked;
  return do_set_size(size);
}

Result<void> AppWindow::set_badge_count(std::optional<std::int64_t> count) {
  if (auto checked = check_badge_count(count); !checked) return checked;
  return do_set_badge_count(count);
}

Result<void> AppWindow::navigate(const url::Url& address, LoadBy by) {
  if (auto checked = check_navigation(address); !checked) return checked;
  return do_navigate(address, by);
}

Result<void> AppWindow::eval(const std::string& script, LoadBy by) {
  if (auto checked = check_script(script); !checked) return checked;
  return do_eval(script, by);
}

Result<void> AppWindow::set_zoom(double factor) {
  if (auto checked = check_zoom(factor); !checked) return checked;
  return do_set_zoom(factor);
}

Result<Window> Shell::build_window(WindowSpec spec) {
  if (const auto* address = std::get_if<url::Url>(&spec.address)) {
    // A failed Result<void> is rewrapped as an Error for Result<Window>; a spec whose address
    // holds any other alternative goes to the shell unchecked.
    if (auto checked = check_navigation(*address); !checked) return Error{checked.error()};
  }
  return do_build_window(std::move(spec));
}

}  // namespace mivon::platform
