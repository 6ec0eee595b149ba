/*
 * Tests how SavedFrame captures, restores and saves the main window's frame on a MemoryShell. The
 * MemoryShell records each window operation it is asked for and can be told to fail any one of
 * them. ProgramRun stands for one program start: the frame held in saved.frame comes from
 * load_frame on window.json. capture_frame queries the window in a fixed order, and it stops,
 * keeping the held frame, at a minimized or full-screen window or at a failed query. restore_frame
 * lists the monitors, sets the position only if the frame overlaps one, sets the size, then
 * maximizes if the frame says so. save_frame writes the held frame back to its file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame_file.h"
#include "frame/saved_frame.h"
#include "test_files.h"
#include "support/memory_shell.h"
#include "windows/app_windows.h"

namespace mivon {
namespace {

using frame_test::fixture;
using frame_test::read_bytes;
using frame_test::ScratchFolder;
using frame_test::write_bytes;
using testing::MemoryShell;
using testing::MemoryWindow;
using Calls = std::vector<std::string>;

// One run of the program: a shell on the scratch folder, its main window built hidden, and the
// saved frame as set-up would make it from window.json.
struct ProgramRun {
  // saved holds whatever load_frame returned, so a missing or refused window.json means no frame
  // is held.
  explicit ProgramRun(const std::filesystem::path& data_dir)
      : shell(MemoryShell::create(data_dir)),
        saved(data_dir / "window.json", load_frame(data_dir / "window.json")) {
    // The main window is built first. memory then reaches the recorded state of that same window,
    // where tests change its values and read the calls made on it.
    auto built = build_window(shell->app(), main_window_label, platform::LocalPath{"index.html"});
    EXPECT_TRUE(built.ok());
    if (built.ok()) window = *built;
    memory = shell->memory_window(main_window_label);
  }

  void capture() { capture_frame(saved, window); }
  std::optional<Frame> held() const { return saved.frame.copy(); }
  // The window operations asked since the last call.
  Calls calls() {
    Calls all = memory->state().calls;
    // The count is cast to a signed difference for the iterator arithmetic.
    Calls fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }

  std::shared_ptr<MemoryShell> shell;
  SavedFrame saved;
  platform::Window window;
  std::shared_ptr<MemoryWindow> memory;
  std::size_t seen = 0;
};

// The position and size are physical pixels, and scale is the monitor's scale factor.
platform::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                          double scale = 1.0) {
  return platform::Monitor{"monitor", {x, y}, {width, height}, scale};
}

class SavedFrameTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return scratch.path() / "window.json"; }

  ScratchFolder scratch;
};

// The stored values are logical, each physical value divided by the scale factor 2: 201 / 2 =
// 100.5, -100 / 2 = -50, 2560 / 2 = 1280 and 1641 / 2 = 820.5.
TEST_F(SavedFrameTest, CaptureStoresLogicalGeometryAtTheWindowsScaleFactor) {
  ProgramRun run(scratch.path());
  run.memory->change([](MemoryWindow::State& s) {
    s.scale_factor = 2;
    s.position = {201, -100};
    s.size = {2560, 1641};
  });
  run.capture();
  EXPECT_EQ(run.held(), (Frame{100.5, -50, 1280, 820.5, false}));
  EXPECT_EQ(run.calls(), (Calls{"is_minimized", "is_fullscreen", "is_maximized", "scale_factor",
                                "outer_position", "inner_size"}));
}

// is_minimized is asked first and is_fullscreen second. A true answer, or a failure of either
// query, ends the capture at that call with the held frame unchanged. A minimized window is never
// asked whether it is maximized.
TEST_F(SavedFrameTest, CaptureIgnoresMinimizedAndFullScreenWindows) {
  const Frame before{10, 20, 800, 600, false};
  const struct {
    const char* name;
    std::function<void(MemoryWindow::State&)> state;
    const char* failing;
    Calls calls;
  } cases[] = {
      {"minimized", [](MemoryWindow::State& s) { s.minimized = true; }, nullptr, {"is_minimized"}},
      {"full-screen", [](MemoryWindow::State& s) { s.fullscreen = true; }, nullptr,
       {"is_minimized", "is_fullscreen"}},
      {"minimized and maximized",
       [](MemoryWindow::State& s) {
         s.minimized = true;
         s.maximized = true;
       },
       nullptr, {"is_minimized"}},
      {"is-minimized fails", [](MemoryWindow::State&) {}, "is_minimized", {"is_minimized"}},
      {"is-full-screen fails", [](MemoryWindow::State&) {}, "is_fullscreen",
       {"is_minimized", "is_fullscreen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    ProgramRun run(data.path());
    run.saved.frame.with([&](std::optional<Frame>& f) { f = before; });
    run.memory->change([&](MemoryWindow::State& s) {
      s.position = {300, 300};
      c.state(s);
    });
    if (c.failing) run.shell->fail(c.failing);
    // Drops the calls made while building and setting up.
    run.calls();

    run.capture();
    EXPECT_EQ(run.held(), before);
    EXPECT_EQ(run.calls(), c.calls);
  }
}

// While maximized, the capture keeps the earlier geometry and only sets the maximized flag. The
// saved file therefore holds 100, 50, 1280, 820 with maximized true, and the next run restores
// that geometry and then maximizes.
TEST_F(SavedFrameTest, MaximizeThenCloseKeepsTheEarlierGeometryAndReopensMaximized) {
  {
    ProgramRun run(scratch.path());
    run.memory->change([](MemoryWindow::State& s) {
      s.position = {100, 50};
      s.size = {1280, 820};
    });
    run.capture();
    run.memory->change([](MemoryWindow::State& s) {
      s.maximized = true;
      s.position = {0, 0};
      s.size = {1920, 1050};
    });
    run.capture();  // resized
    // A second capture in the same maximized state leaves the held frame as the first one made it.
    run.capture();  // close requested
    save_frame(run.saved);
    EXPECT_EQ(read_bytes(file()), format_frame(Frame{100, 50, 1280, 820, true}));
  }
  ProgramRun next(scratch.path());
  next.shell->set_monitors({monitor(0, 0, 1920, 1080)});
  restore_frame(next.saved, next.window);
  EXPECT_EQ(next.calls(), (Calls{"available_monitors", "set_position", "set_size", "maximize"}));
  const auto state = next.memory->state();
  EXPECT_EQ(state.position, (platform::PhysicalPosition{100, 50}));
  EXPECT_EQ(state.size, (platform::PhysicalSize{1280, 820}));
  EXPECT_TRUE(state.maximized);
}

// Once the window is no longer maximized, its current geometry replaces the held frame and the
// flag is cleared.
TEST_F(SavedFrameTest, UnmaximizeThenMoveStoresFreshGeometry) {
  ProgramRun run(scratch.path());
  run.saved.frame.with([](std::optional<Frame>& f) { f = Frame{100, 50, 1280, 820, true}; });
  run.memory->change([](MemoryWindow::State& s) {
    s.maximized = false;
    s.position = {300, 200};
    s.size = {1000, 700};
  });
  run.capture();
  EXPECT_EQ(run.held(), (Frame{300, 200, 1000, 700, false}));
}

// If any geometry query fails, the held geometry stays. A maximized window still sets the flag on
// it. A maximized window with nothing held stores its own geometry. When is_maximized fails, the
// window is treated as not maximized and its current geometry is stored.
TEST_F(SavedFrameTest, CaptureWithoutAllGeometryKeepsTheHeldFrame) {
  const Frame before{10, 20, 800, 600, false};
  const struct {
    const char* name;
    bool maximized;
    const char* failing;
    std::optional<Frame> held_before;
    std::optional<Frame> held_after;
    Calls calls;
  } cases[] = {
      {"scale factor fails", false, "scale_factor", before, before,
       {"is_minimized", "is_fullscreen", "is_maximized", "scale_factor"}},
      {"position fails", false, "outer_position", before, before,
       {"is_minimized", "is_fullscreen", "is_maximized", "scale_factor", "outer_position"}},
      {"size fails, nothing held", false, "inner_size", std::nullopt, std::nullopt,
       {"is_minimized", "is_fullscreen", "is_maximized", "scale_factor", "outer_position", "inner_size"}},
      {"maximized, position fails", true, "outer_position", before, Frame{10, 20, 800, 600, true},
       {"is_minimized", "is_fullscreen", "is_maximized", "scale_factor", "outer_position"}},
      {"maximized, nothing held: its own geometry", true, nullptr, std::nullopt,
       Frame{0, 0, 1920, 1050, true},
       {"is_minimized", "is_fullscreen", "is_maximized", "scale_factor", "outer_position", "inner_size"}},
      {"is-maximized fails: taken as not maximized", true, "is_maximized", before,
       Frame{0, 0, 1920, 1050, false},
       {"is_minimized", "is_fullscreen", "is_maximized", "scale_factor", "outer_position", "inner_size"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    ProgramRun run(data.path());
    run.saved.frame.with([&](std::optional<Frame>& f) { f = c.held_before; });
    run.memory->change([&](MemoryWindow::State& s) {
      s.maximized = c.maximized;
      s.position = {0, 0};
      s.size = {1920, 1050};
    });
    if (c.failing) run.shell->fail(c.failing);
    run.calls();

    run.capture();
    EXPECT_EQ(run.held(), c.held_after);
    EXPECT_EQ(run.calls(), c.calls);
  }
}

// Overlap is strict, so a frame that only touches a monitor's edge does not count. Monitors are
// compared in logical pixels. monitor(3840, 0, 3840, 2160, 2) spans logical x from 1920 to 3840,
// so a frame at 1930 overlaps it, while 1120 + 800 = 1920 only touches it. A NaN coordinate or an
// empty monitor list never overlaps. set_size is called in every case.
TEST_F(SavedFrameTest, RestoreSetsThePositionOnlyOnAMonitorTheFrameOverlaps) {
  const struct {
    const char* name;
    Frame frame;
    std::vector<platform::Monitor> monitors;
    bool positioned;
  } cases[] = {
      {"inside the only monitor", {100, 50, 800, 600, false}, {monitor(0, 0, 1920, 1080)}, true},
      {"partly off its left edge", {-700, 50, 800, 600, false}, {monitor(0, 0, 1920, 1080)}, true},
      {"on the second monitor",
       {2000, 100, 800, 600, false},
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080)},
       true},
      {"on a monitor that is gone", {2000, 100, 800, 600, false}, {monitor(0, 0, 1920, 1080)}, false},
      {"right edge touches the monitor's left edge", {-800, 0, 800, 600, false}, {monitor(0, 0, 1920, 1080)},
       false},
      {"left edge touches the monitor's right edge", {1920, 0, 800, 600, false}, {monitor(0, 0, 1920, 1080)},
       false},
      {"bottom edge touches the monitor's top", {0, -600, 800, 600, false}, {monitor(0, 0, 1920, 1080)}, false},
      {"top edge touches the monitor's bottom", {0, 1080, 800, 600, false}, {monitor(0, 0, 1920, 1080)}, false},
      {"monitor at scale 2 in logical pixels", {1930, 0, 800, 600, false}, {monitor(3840, 0, 3840, 2160, 2)},
       true},
      {"touching a scale-2 monitor's logical edge", {1120, 0, 800, 600, false},
       {monitor(3840, 0, 3840, 2160, 2)}, false},
      {"not a number", {std::nan(""), 0, 800, 600, false}, {monitor(0, 0, 1920, 1080)}, false},
      {"no monitors", {100, 50, 800, 600, false}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    ProgramRun run(data.path());
    run.saved.frame.with([&](std::optional<Frame>& f) { f = c.frame; });
    run.shell->set_monitors(c.monitors);

    restore_frame(run.saved, run.window);
    const Calls expected = c.positioned ? Calls{"available_monitors", "set_position", "set_size"}
                                        : Calls{"available_monitors", "set_size"};
    EXPECT_EQ(run.calls(), expected);
  }
}

// At the window's scale 2, the fixture's 100, 50.5, 1280, 820 become physical 200, 101, 2560,
// 1640. The fixture is not maximized, so maximize is not called.
TEST_F(SavedFrameTest, RestoreConvertsLogicalPixelsAtTheWindowsScaleFactor) {
  write_bytes(file(), fixture("window.json"));
  ProgramRun run(scratch.path());
  run.memory->change([](MemoryWindow::State& s) { s.scale_factor = 2; });
  run.shell->set_monitors({monitor(0, 0, 3840, 2160, 2)});

  restore_frame(run.saved, run.window);
  const auto state = run.memory->state();
  EXPECT_EQ(state.position, (platform::PhysicalPosition{200, 101}));
  EXPECT_EQ(state.size, (platform::PhysicalSize{2560, 1640}));
  EXPECT_FALSE(state.maximized);
}

// Every step is tried even after an earlier one fails. A failed monitor list skips only the
// positioning, and set_size and maximize still follow.
TEST_F(SavedFrameTest, RestoreGoesOnPastEveryFailure) {
  const struct {
    const char* name;
    std::vector<std::string> failing;
    Calls calls;
  } cases[] = {
      {"monitor list fails", {"available_monitors"}, {"available_monitors", "set_size", "maximize"}},
      {"every change fails",
       {"set_position", "set_size", "maximize"},
       {"available_monitors", "set_position", "set_size", "maximize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    ProgramRun run(data.path());
    run.saved.frame.with([](std::optional<Frame>& f) { f = Frame{100, 50, 800, 600, true}; });
    run.shell->set_monitors({monitor(0, 0, 1920, 1080)});
    for (const auto& operation : c.failing) run.shell->fail(operation);

    restore_frame(run.saved, run.window);
    EXPECT_EQ(run.calls(), c.calls);
  }
}

// The four-element array is refused when the run starts, so no frame is held. Restoring then makes
// no call at all, and the window keeps its built size of 1280 by 820.
TEST_F(SavedFrameTest, RestoreWithoutAFrameLeavesTheWindowAlone) {
  write_bytes(file(), "[1, 2, 3, 4]");
  ProgramRun run(scratch.path());
  run.shell->set_monitors({monitor(0, 0, 1920, 1080)});
  restore_frame(run.saved, run.window);
  EXPECT_TRUE(run.calls().empty());
  EXPECT_EQ(run.memory->state().size, (platform::PhysicalSize{1280, 820}));
}

// The y value is changed to 50.5 so the held frame equals the fixture. Two saves give the same
// bytes, and window.json is the only name left in the folder.
TEST_F(SavedFrameTest, SaveWritesTheHeldFrameAndTheSameBytesAgain) {
  ProgramRun run(scratch.path());
  run.memory->change([](MemoryWindow::State& s) {
    s.position = {100, 0};
    s.size = {1280, 820};
  });
  run.capture();
  run.saved.frame.with([](std::optional<Frame>& f) { f->y = 50.5; });

  save_frame(run.saved);
  EXPECT_EQ(read_bytes(file()), fixture("window.json"));
  save_frame(run.saved);
  EXPECT_EQ(read_bytes(file()), fixture("window.json"));
  EXPECT_EQ(scratch.names(), Calls{"window.json"});
}

// A run that holds no frame creates no file. It also leaves alone an existing file that it refused
// when it started.
TEST_F(SavedFrameTest, SaveWithoutAFrameWritesNothing) {
  ProgramRun fresh(scratch.path());
  save_frame(fresh.saved);
  EXPECT_TRUE(scratch.names().empty());

  write_bytes(file(), "not a frame");  // refused at start, left alone by a run that holds nothing
  ProgramRun run(scratch.path());
  save_frame(run.saved);
  EXPECT_EQ(read_bytes(file()), "not a frame");
}

// Missing parent folders are created. When a parent is a plain file, the save fails without
// throwing and the plain file is left empty, as it was.
TEST_F(SavedFrameTest, SaveCreatesMissingFoldersAndDropsFailures) {
  SavedFrame nested(scratch.path() / "a" / "b" / "window.json", Frame{1, 2, 3, 4, false});
  save_frame(nested);
  EXPECT_EQ(read_bytes(scratch.path() / "a" / "b" / "window.json"), format_frame(Frame{1, 2, 3, 4, false}));

  write_bytes(scratch.path() / "plain", "");
  SavedFrame blocked(scratch.path() / "plain" / "window.json", Frame{1, 2, 3, 4, false});
  save_frame(blocked);  // nothing to see and nothing thrown
  EXPECT_EQ(read_bytes(scratch.path() / "plain"), "");
}

}  // namespace
}  // namespace mivon
