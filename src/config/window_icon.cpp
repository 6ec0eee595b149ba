#include <algorithm>
#include <cmath>
#include <vector>

#include "config/app_context.h"

namespace mivon::config {

namespace {

// The product mark: a white rounded square on a transparent 3-pixel margin, holding a dark
// four-pointed star with concave sides.
constexpr double square_min = 3.0;
constexpr double square_max = 29.0;  // 26 pixels wide
constexpr double corner_radius = 6.0;
constexpr double star_radius = 10.5;
constexpr double star_curve = 0.6;  // below 1 makes the sides concave
constexpr double centre = 16.0;
constexpr std::uint8_t star_rgb[3] = {0x1f, 0x24, 0x30};

bool inside_square(double x, double y) {
  if (x < square_min || x > square_max || y < square_min || y > square_max) return false;
  const double cx = std::clamp(x, square_min + corner_radius, square_max - corner_radius);
  const double cy = std::clamp(y, square_min + corner_radius, square_max - corner_radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= corner_radius * corner_radius;
}

bool inside_star(double x, double y) {
  const double dx = std::fabs(x - centre) / star_radius;
  const double dy = std::fabs(y - centre) / star_radius;
  return std::pow(dx, star_curve) + std::pow(dy, star_curve) <= 1.0;
}

}  // namespace

WindowIcon draw_window_icon() {
  WindowIcon icon;
  const std::vector<std::uint8_t> mark = draw_mark(WindowIcon::width);
  std::copy(mark.begin(), mark.end(), icon.rgba.begin());
  return icon;
}

std::vector<std::uint8_t> draw_mark(int size) {
  constexpr int samples = 4;  // per axis, for smooth edges
  // The mark is drawn on a 32-unit grid.
  const double unit = 32.0 / size;
  std::vector<std::uint8_t> icon(static_cast<std::size_t>(size * size * 4));
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int square_hits = 0;
      int star_hits = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double x = (px + (sx + 0.5) / samples) * unit;
          const double y = (py + (sy + 0.5) / samples) * unit;
          if (inside_square(x, y)) {
            ++square_hits;
            if (inside_star(x, y)) ++star_hits;
          }
        }
      }
      const auto at = static_cast<std::size_t>((py * size + px) * 4);
      if (square_hits == 0) continue;  // transparent margin
      // Colour of the covered part: the star blended over white.
      const double star_share = static_cast<double>(star_hits) / square_hits;
      for (int c = 0; c < 3; ++c) {
        icon[at + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
            std::lround(255.0 * (1.0 - star_share) + star_rgb[c] * star_share));
      }
      icon[at + 3] =
          static_cast<std::uint8_t>(std::lround(255.0 * square_hits / (samples * samples)));
    }
  }
  return icon;
}

}  // namespace mivon::config
