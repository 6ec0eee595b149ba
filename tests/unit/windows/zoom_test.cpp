/*
 * Tests step_zoom, which keeps one zoom factor per window label in the Desktop's zoom_levels map.
 * In and out move it by 0.1 from a start of 1.0 and are clamped to 0.5 and 2.0, reset sets 1.0,
 * and every call both returns the new factor and stores it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "windows/zoom.h"

namespace mivon {
namespace {

// A workspaces path that does not exist and default Settings, so each test starts with no stored
// zoom.
Desktop make_desktop() { return Desktop("/nonexistent/workspaces.json", Settings{}); }

// Exact doubles: the steps are plain additions, so the drift off the tenths is part of the result.
TEST(StepZoom, StepsInReachExactlyTwoAndStayThere) {
  Desktop desktop = make_desktop();
  // Nine steps of 0.1 from 1.0 drift to 1.9000000000000008. The tenth returns exactly 2.0 rather
  // than a drifted sum, and steps eleven and twelve stay at 2.0, so the top is a clamp.
  const std::vector<double> expected = {1.1, 1.2000000000000002, 1.3000000000000003, 1.4000000000000004,
                                        1.5000000000000004, 1.6000000000000005, 1.7000000000000006,
                                        1.8000000000000007, 1.9000000000000008, 2.0, 2.0, 2.0};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(step_zoom(desktop, "main", ZoomAction::in), expected[i]) << "step " << i + 1;
  }
  EXPECT_EQ(desktop.zoom_levels.copy().at("main"), 2.0);
}

TEST(StepZoom, StepsOutReachExactlyOneHalfAndStayThere) {
  Desktop desktop = make_desktop();
  // Five steps down drift to 0.5000000000000001; the sixth returns exactly 0.5 and the seventh
  // stays there.
  const std::vector<double> expected = {0.9, 0.8, 0.7000000000000001, 0.6000000000000001,
                                        0.5000000000000001, 0.5, 0.5};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(step_zoom(desktop, "main", ZoomAction::out), expected[i]) << "step " << i + 1;
  }
}

TEST(StepZoom, ResetGivesOneAndStoresIt) {
  Desktop desktop = make_desktop();
  EXPECT_EQ(step_zoom(desktop, "main", ZoomAction::reset), 1.0);
  EXPECT_EQ(desktop.zoom_levels.copy().at("main"), 1.0);
  step_zoom(desktop, "main", ZoomAction::in);
  step_zoom(desktop, "main", ZoomAction::in);
  // Reset drops 1.2000000000000002 back to 1.0, and the next step out starts from that stored 1.0,
  // giving 0.9.
  EXPECT_EQ(step_zoom(desktop, "main", ZoomAction::reset), 1.0);
  EXPECT_EQ(step_zoom(desktop, "main", ZoomAction::out), 0.9);
}

TEST(StepZoom, EachWindowHasItsOwnFactor) {
  Desktop desktop = make_desktop();
  step_zoom(desktop, "main", ZoomAction::in);
  step_zoom(desktop, "main", ZoomAction::in);
  EXPECT_EQ(step_zoom(desktop, "window-1", ZoomAction::in), 1.1);  // starts from 1.0
  EXPECT_EQ(step_zoom(desktop, "window-2", ZoomAction::out), 0.9);
  // Only the three labels that were stepped appear, each with its own value.
  EXPECT_EQ(desktop.zoom_levels.copy(),
            (std::map<std::string, double>{{"main", 1.2000000000000002}, {"window-1", 1.1}, {"window-2", 0.9}}));
}

}  // namespace
}  // namespace mivon
