// App windows of the real shell: bad arguments are refused before any hop to the main thread, so
// a worker and the main thread get the same answer, and navigate shows only web pages and the
// local origin.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "gtk/test_hooks.h"
#include "integration/harness.h"
#include "state/desktop.h"
#include "windows/app_windows.h"

namespace mivon::integration {
namespace {

// `fn` run on the main thread, where the window's operations are carried out at once.
Result<void> on_main_thread(const std::function<Result<void>()>& fn) {
  std::optional<Result<void>> result;
  the_app->main_thread().run_and_wait([&] { result = fn(); });
  if (!result) return fail("the main thread did not run the call");
  return std::move(*result);
}

class WindowOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    main = get_main_window(the_app);
    ASSERT_NE(main, nullptr);
    open(main, server.page("/blank.html"));
    ASSERT_TRUE(run(main, "window.ran = false; return true;").ok());
  }

  // Gives queued work time to reach the page, then answers where the page is and whether a
  // script set window.ran. A navigation that did happen ends the waiting script, so that case
  // answers from the new page.
  json::Value after_a_while() {
    (void)run(main, "await new Promise((r) => setTimeout(r, 300)); return true;");
    const auto state = run(main, "return {href: location.href, ran: window.ran ?? null};");
    EXPECT_TRUE(state.ok()) << state.error();
    return state.ok() ? *state : json::Value();
  }

  platform::Window main;
  PageServer server;
};

TEST_F(WindowOperations, BadArgumentsAreRefusedAlikeFromAWorkerAndTheMainThread) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const auto size_before = main->inner_size();
  ASSERT_TRUE(size_before.ok()) << size_before.error();

  const struct {
    const char* name;
    std::function<Result<void>()> call;
  } table[] = {
      {"set_size 0x0", [&] { return main->set_size({0, 0}); }},
      {"set_size -800x600", [&] { return main->set_size({-800, 600}); }},
      {"set_size NaN", [&] { return main->set_size({nan, 600}); }},
      {"set_size huge", [&] { return main->set_size({1e300, 600}); }},
      {"set_position NaN", [&] { return main->set_position({nan, 0}); }},
      {"set_zoom 0", [&] { return main->set_zoom(0); }},
      {"set_zoom NaN", [&] { return main->set_zoom(nan); }},
      {"set_title not UTF-8", [&] { return main->set_title("Mivon \xFF"); }},
      {"set_title with NUL", [&] { return main->set_title(std::string("Mi\0von", 6)); }},
      {"eval not UTF-8", [&] { return main->eval("window.ran = '\xC3'"); }},
      {"set_badge_count -1", [&] { return main->set_badge_count(-1); }},
      {"navigate javascript:",
       [&] { return main->navigate(*url::parse("javascript:window.ran = true; void 0"), platform::LoadBy::user); }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const Result<void> from_worker = row.call();  // the tests run beside the main thread
    const Result<void> from_main = on_main_thread(row.call);
    EXPECT_FALSE(from_worker.ok());
    EXPECT_FALSE(from_main.ok());
    EXPECT_EQ(from_worker.error(), from_main.error());
  }

  // Nothing of it reached the window or its page.
  const json::Value page = after_a_while();
  EXPECT_EQ(page["href"], server.page("/blank.html").href());
  EXPECT_EQ(page["ran"], false);
  EXPECT_EQ(*run(main, "return document.title;"), "Blank");
  const auto size_after = main->inner_size();
  ASSERT_TRUE(size_after.ok()) << size_after.error();
  EXPECT_EQ(*size_after, *size_before);
}

TEST_F(WindowOperations, NavigateRunsNoScriptAddressAndShowsNoFile) {
  // A page on disk that would say so if it were shown.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("mivon-window-test-" + std::to_string(getpid()) + ".html");
  std::ofstream(file) << "<!doctype html><title>From disk</title><script>window.ran = true</script>";

  for (const std::string& address :
       {std::string("javascript:window.ran = true; void 0"), "file://" + file.string()}) {
    SCOPED_TRACE(address);
    const auto target = url::parse(address);
    ASSERT_TRUE(target.has_value());
    const auto result = main->navigate(*target, platform::LoadBy::user);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "a window shows only http, https and app://localhost pages");
    const json::Value page = after_a_while();
    EXPECT_EQ(page["href"], server.page("/blank.html").href());
    EXPECT_EQ(page["ran"], false);
  }

  // Nor does a new window open on such an address.
  platform::WindowSpec spec;
  spec.label = "from-disk";
  spec.address = *url::parse("file://" + file.string());
  spec.inner_size = {400, 300};
  const auto built = the_app->build_window(std::move(spec));
  EXPECT_FALSE(built.ok());
  EXPECT_EQ(the_app->window("from-disk"), nullptr);
  std::filesystem::remove(file);

  // What a window may show, it still shows.
  open(main, *url::parse("app://localhost/index.html"));
  open(main, server.page("/blank.html"));
}

// A closed window leaves nothing of its web view behind, not even the widget the engine keeps out
// of sight inside every view (on GTK 3, a text view that translates key bindings).
TEST_F(WindowOperations, AClosedWindowLeavesNoWidgetOfItsView) {
  platform::WindowSpec spec;
  spec.label = "closed-for-good";
  spec.address = server.page("/blank.html");
  spec.inner_size = {400, 300};
  spec.visible = true;
  const auto built = the_app->build_window(std::move(spec));
  ASSERT_TRUE(built.ok()) << built.error();
  ASSERT_TRUE(wait_for(*built, "document.readyState === 'complete'"));

  const auto widgets = platform::gtk::close_and_count_view_widgets(the_app, "closed-for-good");
  ASSERT_TRUE(widgets.ok()) << widgets.error();
  // The engine's hidden widget is there to be watched; without it this would prove nothing.
  EXPECT_GE(widgets->before, 1u);
  EXPECT_EQ(widgets->left, 0u) << "of " << widgets->before << " widgets in the view";
  EXPECT_EQ(the_app->window("closed-for-good"), nullptr);
}

// Waits until the window's title is `title`; the title it has then.
std::string wait_for_title(const platform::Window& window, const std::string& title) {
  std::string shown;
  for (int attempt = 0; attempt < 400; ++attempt) {
    const auto current = window->title();
    shown = current.ok() ? *current : "(" + current.error() + ")";
    if (shown == title) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return shown;
}

// A server that goes away while its page is shown: the engine's error page has no title, and the
// window takes the saved server's name instead, else the product's, until a page titles it again,
// even with an empty title.
TEST(WindowTitle, EngineErrorPageIsNamedAfterTheServerThatFailed) {
  const platform::Window main = get_main_window(the_app);
  ASSERT_NE(main, nullptr);
  const auto desktop = the_app.state<Desktop>();
  const Settings saved = desktop->settings.copy();

  auto gone = std::make_unique<testing::LoopbackServer>();
  gone->server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Roadmap</title><p>roadmap", "text/html");
  });
  // One request per connection: stopping a server waits for its idle connections otherwise.
  gone->server().set_keep_alive_max_count(1);
  gone->start();
  const url::Url doc = *url::parse(gone->origin() + "/doc");
  testing::LoopbackServer live;
  live.server().Get("/untitled", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>no title", "text/html");
  });
  live.server().set_keep_alive_max_count(1);
  live.start();
  desktop->settings.with([&](Settings& settings) {
    settings.recent = {Workspace{gone->origin(), "Team docs"}};
  });

  open(main, doc);
  EXPECT_EQ(wait_for_title(main, "Roadmap"), "Roadmap");
  gone.reset();
  ASSERT_TRUE(main->reload().ok());
  EXPECT_EQ(wait_for_title(main, "Team docs"), "Team docs");

  open(main, *url::parse(live.origin() + "/untitled"));
  EXPECT_EQ(wait_for_title(main, ""), "");

  // The same address once it is no saved server's.
  desktop->settings.with([&](Settings& settings) { settings.recent.clear(); });
  ASSERT_TRUE(main->navigate(doc, platform::LoadBy::user).ok());
  EXPECT_EQ(wait_for_title(main, "Mivon"), "Mivon");

  desktop->settings.with([&](Settings& settings) { settings = saved; });
  open(main, *url::parse(live.origin() + "/untitled"));
}

}  // namespace
}  // namespace mivon::integration
