#pragma once

// Page zoom, one factor per window label.

#include <string>

#include "state/desktop.h"

namespace mivon {

enum class ZoomAction { in, out, reset };

inline constexpr double zoom_step = 0.1;
inline constexpr double min_zoom = 0.5;
inline constexpr double max_zoom = 2.0;

// The window's next factor, also stored. A label without an entry starts from 1.0; the steps are
// plain additions, so factors drift off the tenths (1.9000000000000008) until a bound catches them.
double step_zoom(Desktop& desktop, const std::string& label, ZoomAction action);

}  // namespace mivon
