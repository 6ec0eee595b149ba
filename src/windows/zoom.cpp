/*
 * Updates a window's stored zoom factor inside the Desktop zoom map's with() access and returns
 * the new value.
 */
#include "windows/zoom.h"

#include <algorithm>

namespace mivon {

double step_zoom(Desktop& desktop, const std::string& label, ZoomAction action) {
  return desktop.zoom_levels.with([&](std::map<std::string, double>& levels) {
    double& factor = levels.try_emplace(label, 1.0).first->second;
    switch (action) {
      case ZoomAction::in:
        // Example: 1.9000000000000008 + 0.1 exceeds 2.0 and is clamped to exactly 2.0.
        factor = std::min(factor + zoom_step, max_zoom);
        break;
      case ZoomAction::out:
        factor = std::max(factor - zoom_step, min_zoom);
        break;
      case ZoomAction::reset:
        factor = 1.0;
        break;
    }
    return factor;
  });
}

}  // namespace mivon
