#include "frame/saved_frame.h"

#include <optional>
#include <vector>

#include "frame/frame_file.h"
#include "base/atomic_file.h"

namespace mivon {
namespace {

// A question the window cannot answer stops the capture just as a yes does.
bool yes_or_unknown(const Result<bool>& answer) { return !answer.ok() || *answer; }

// Physical pixels over the scale factor, as the window system's logical pixels.
double logical(double physical, double scale) { return physical / scale; }

// Every comparison is strict, so a rectangle that only touches the monitor's edge does not count;
// a comparison with not-a-number is false and so never counts either.
bool overlaps(const Frame& frame, const platform::Monitor& monitor) {
  const double s = monitor.scale_factor;
  const double mx = logical(static_cast<double>(monitor.position.x), s);
  const double my = logical(static_cast<double>(monitor.position.y), s);
  const double mw = logical(static_cast<double>(monitor.size.width), s);
  const double mh = logical(static_cast<double>(monitor.size.height), s);
  return mw + mx > frame.x && frame.x + frame.width > mx && mh + my > frame.y &&
         frame.y + frame.height > my;
}

}  // namespace

void capture_frame(SavedFrame& saved, const platform::Window& window) {
  if (!window) return;
  if (yes_or_unknown(window->is_minimized())) return;
  if (yes_or_unknown(window->is_fullscreen())) return;
  const auto maximized_answer = window->is_maximized();
  const bool maximized = maximized_answer.ok() && *maximized_answer;

  saved.frame.with([&](std::optional<Frame>& held) {
    std::optional<Frame> current;
    if (auto scale = window->scale_factor(); scale.ok()) {
      if (auto position = window->outer_position(); position.ok()) {
        if (auto size = window->inner_size(); size.ok()) {
          current = Frame{logical(static_cast<double>(position->x), *scale),
                          logical(static_cast<double>(position->y), *scale),
                          logical(static_cast<double>(size->width), *scale),
                          logical(static_cast<double>(size->height), *scale), maximized};
        }
      }
    }
    // A maximized window's geometry is the screen's, not the user's: keep what came before.
    if (maximized && held) {
      held->maximized = true;
    } else if (current) {
      held = current;
    }
  });
}

void save_frame(SavedFrame& saved) {
  const std::optional<Frame> frame = saved.frame.copy();
  if (!frame) return;
  (void)write_file_atomically(saved.frame_file, format_frame(*frame), FolderFailure::ignored);
}

void restore_frame(SavedFrame& saved, const platform::Window& window) {
  const std::optional<Frame> frame = saved.frame.copy();
  if (!frame || !window) return;

  // A frame saved on a monitor that is gone must not put the window off screen.
  if (auto monitors = window->available_monitors(); monitors.ok()) {
    for (const platform::Monitor& monitor : *monitors) {
      if (overlaps(*frame, monitor)) {
        (void)window->set_position(platform::LogicalPosition{frame->x, frame->y});
        break;
      }
    }
  }
  (void)window->set_size(platform::LogicalSize{frame->width, frame->height});
  if (frame->maximized) (void)window->maximize();
}

}  // namespace mivon
