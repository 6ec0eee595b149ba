/*
 * Tests the window helpers against an in-memory shell: building the hidden main window from a
 * local page, giving further windows "window-N" labels that are never reused, even across threads,
 * choosing the focused-or-main window, bringing a window to the front despite failing steps, and
 * the title hook. Each test gets a fresh MemoryShell whose app manages a Desktop built from
 * default settings. New windows appear only after the shell's virtual runtime runs its queued
 * work, so tests call wait_idle before looking for them. shell->fail makes a named operation fail
 * for a given label, which is how the error paths are reached.
 */
#include <gtest/gtest.h>

#include <thread>

#include "state/desktop.h"
#include "support/memory_shell.h"
#include "windows/app_windows.h"

namespace mivon {
namespace {

using testing::MemoryShell;

class AppWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Desktop state is managed before any test body runs, so app.state<Desktop>() has a value;
    // the workspace file path does not exist.
    app.manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", Settings{}));
  }

  // On a build failure this records the failure and returns nullptr, so the following expectations
  // fail instead of crashing.
  platform::Window build_main() {
    auto window = build_window(app, "main", platform::LocalPath{"index.html"});
    EXPECT_TRUE(window.ok());
    return window.ok() ? *window : nullptr;
  }

  // Dereferences without a check; use it only with literals that are known to parse.
  url::Url address(const char* text) { return *url::parse(text); }

  // shell is declared before app, so it is initialized first; app is taken from it.
  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
  platform::App app = shell->app();
};

// The main window is built hidden, at 1280x820 with a 640x480 minimum, and has a title hook
// installed.
TEST_F(AppWindows, BuildWindowUsesTheWindowAttributesAndStaysHidden) {
  build_main();
  const auto window = shell->memory_window("main");
  ASSERT_NE(window, nullptr);
  const auto& spec = window->spec();
  EXPECT_EQ(spec.title, "Mivon");
  EXPECT_EQ(spec.inner_size, (platform::LogicalSize{1280, 820}));
  EXPECT_EQ(spec.min_inner_size, (platform::LogicalSize{640, 480}));
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(window->state().visible);
  EXPECT_EQ(std::get<platform::LocalPath>(spec.address).path, "index.html");
  EXPECT_TRUE(spec.hooks.title);
}

// Labels come from a counter, not from free slots: the same address twice gives two windows, and
// after window-1 closes the next window is window-3.
TEST_F(AppWindows, FurtherWindowsAreNumberedAndNeverReuseALabel) {
  open_new_window(app, address("https://docs.example.com/p/a"));
  open_new_window(app, address("https://docs.example.com/p/a"));  // same address: a second window
  shell->virtual_runtime().wait_idle();
  EXPECT_NE(shell->window("window-1"), nullptr);
  EXPECT_NE(shell->window("window-2"), nullptr);

  shell->close("window-1");
  open_new_window(app, address("https://docs.example.com/p/b"));
  shell->virtual_runtime().wait_idle();
  EXPECT_EQ(shell->window("window-1"), nullptr);
  const auto third = shell->memory_window("window-3");
  ASSERT_NE(third, nullptr);

  // Each further window opens on its address and comes to the front.
  const auto state = third->state();
  EXPECT_EQ(third->spec().address, platform::WindowAddress(address("https://docs.example.com/p/b")));
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(shell->focused(), "window-3");
  // Bringing a window forward issues show, unminimize and set_focus, in that order.
  EXPECT_EQ(state.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

// 8 threads make 10 requests each; the test passes only if the result is exactly window-1 through
// window-80, with no gap and no duplicate.
TEST_F(AppWindows, ConcurrentRequestsGetDistinctNumbers) {
  constexpr int threads = 8;
  constexpr int per_thread = 10;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) open_new_window(app, address("https://docs.example.com/"));
    });
  }
  for (auto& worker : workers) worker.join();
  shell->virtual_runtime().wait_idle();

  const auto windows = shell->windows();
  EXPECT_EQ(windows.size(), static_cast<std::size_t>(threads * per_thread));
  for (int n = 1; n <= threads * per_thread; ++n) {
    EXPECT_TRUE(windows.contains("window-" + std::to_string(n))) << n;
  }
}

// When the build fails inside the queued task, no window is left behind and nothing is emitted.
TEST_F(AppWindows, ABuildFailureInTheTaskLeavesNoWindow) {
  shell->fail("build_window", "window-1");
  open_new_window(app, address("https://docs.example.com/"));
  shell->virtual_runtime().wait_idle();
  EXPECT_TRUE(shell->windows().empty());
  EXPECT_TRUE(shell->emitted().empty());
}

// Order of choice: nullptr with no windows; the main window even while hidden; a focused further
// window wins over it; with no focus, the main window is chosen even when minimized; an is_focused
// error counts as unfocused.
TEST_F(AppWindows, FocusedOrMainWindow) {
  EXPECT_EQ(get_focused_or_main_window(app), nullptr);  // no window at all

  const auto main = build_main();
  EXPECT_EQ(get_focused_or_main_window(app), main);  // hidden and unfocused, still the main window

  open_new_window(app, address("https://docs.example.com/"));
  shell->virtual_runtime().wait_idle();
  EXPECT_EQ(get_focused_or_main_window(app), shell->window("window-1"));

  shell->focus(std::nullopt);
  shell->memory_window("main")->change([](auto& s) { s.minimized = true; });
  EXPECT_EQ(get_focused_or_main_window(app), main);

  // A window that cannot say whether it has the focus counts as unfocused.
  shell->focus("window-1");
  shell->fail("is_focused", "window-1");
  EXPECT_EQ(get_focused_or_main_window(app), main);
}

// show and unminimize fail here, yet every step is still attempted and set_focus still gives main
// the focus.
TEST_F(AppWindows, BringToFrontCarriesOnPastFailures) {
  const auto main = build_main();
  shell->memory_window("main")->change([](auto& s) { s.minimized = true; });
  shell->fail("show", "main");
  shell->fail("unminimize", "main");
  bring_to_front(main);
  const auto state = shell->memory_window("main")->state();
  EXPECT_EQ(state.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_EQ(shell->focused(), "main");
}

// The page title is copied verbatim, including surrounding spaces and the empty string; a
// set_title failure is swallowed, so the title keeps its previous value "".
TEST_F(AppWindows, TitleFollowsThePageExactly) {
  const auto main = build_main();
  const auto& title_hook = shell->memory_window("main")->spec().hooks.title;
  for (const std::string title : {"  Roadmap — Mivon ", ""}) {
    title_hook(main, {title, std::nullopt});
    EXPECT_EQ(shell->memory_window("main")->state().title, title);
  }
  shell->fail("set_title", "main");
  title_hook(main, {"ignored", std::nullopt});  // the failure is dropped
  EXPECT_EQ(shell->memory_window("main")->state().title, "");
}

// With an empty title and a failed address, the title is the name of the saved workspace with the
// same origin, a fixed name for the hosted app address, and the default name otherwise; port 444
// differs from the https default 443, so that address matches no workspace.
TEST_F(AppWindows, EngineErrorPageIsTitledAfterTheWorkspaceItFailedToLoad) {
  const auto main = build_main();
  app.state<Desktop>()->settings.with([](Settings& settings) {
    settings.current = "https://docs.example.com";
    settings.recent = {Workspace{"https://docs.example.com", "Team docs"},
                       Workspace{"http://wiki.example.org:8080", "Old wiki"}};
  });
  shell->configuration().hosted_app_address = "https://cloud.example.net";
  const auto& title_hook = shell->memory_window("main")->spec().hooks.title;
  const struct {
    const char* failed;
    const char* title;
  } cases[] = {
      {"https://docs.example.com/p/roadmap", "Team docs"},
      {"http://wiki.example.org:8080/", "Old wiki"},  // saved, though not the current one
      {"https://cloud.example.net/p/a", "Mivon cloud"},
      {"https://docs.example.com:444/p/a", "Mivon"},  // another port is another server
      {"https://elsewhere.example/", "Mivon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    title_hook(main, {"", url::parse(c.failed)});
    EXPECT_EQ(shell->memory_window("main")->state().title, c.title);
  }
}

// get_start_page_url stays empty until a value is stored in desktop.start_page.
TEST(DesktopState, StartPageIsNoneUntilStored) {
  Desktop desktop("/tmp/workspaces.json", Settings{});
  EXPECT_EQ(get_start_page_url(desktop), std::nullopt);
  desktop.start_page.with([](auto& page) { page = url::parse("app://localhost/index.html"); });
  EXPECT_EQ(get_start_page_url(desktop)->href(), "app://localhost/index.html");
}

}  // namespace
}  // namespace mivon
