#pragma once

// What tests do to look at a page as a user sees it: take a picture of a window's page, and switch
// the appearance preferences (dark theme, animations) that pages see through their media queries.
// Only the tests link this; called from a thread other than the main thread (they wait for it).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "platform/app.h"

namespace mivon::platform::gtk {

// A picture of the visible part of a page, one 0xRRGGBB value per pixel, rows from the top.
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Takes a picture of the window's page and writes it as a PNG file at `png`.
Result<Snapshot> take_snapshot(const Window& window, const std::filesystem::path& png);

// GTK's dark-theme preference (gtk-application-prefer-dark-theme) for the whole application.
Result<void> set_prefer_dark_theme(const App& app, bool dark);

// GTK's animation setting (gtk-enable-animations), which pages see as their reduced-motion
// preference when it is off.
Result<void> set_enable_animations(const App& app, bool enabled);

}  // namespace mivon::platform::gtk
