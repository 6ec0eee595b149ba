// The link policies in real web views: a server that keeps redirecting a window off-site, and
// further windows that share the main window's web session.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include "gtk/scheme_registration.h"
#include "integration/harness.h"
#include "links/policies.h"
#include "state/desktop.h"
#include "windows/app_windows.h"

namespace mivon::integration {
namespace {

// Makes `origin` the current workspace for one test and puts the list back afterwards, since the
// other tests expect none.
class CurrentWorkspace {
 public:
  explicit CurrentWorkspace(const std::string& origin) : desktop_(the_app.state<Desktop>()) {
    saved_ = desktop_->settings.copy();
    desktop_->settings.with([&](Settings& settings) {
      settings.current = origin;
      settings.recent = {Workspace{origin, "Stand-in"}};
    });
    desktop_->start_page.with([](auto& page) { page = url::parse("app://localhost/index.html"); });
  }
  ~CurrentWorkspace() {
    desktop_->settings.with([&](Settings& settings) { settings = saved_; });
  }

 private:
  std::shared_ptr<Desktop> desktop_;
  Settings saved_;
};

Result<platform::Window> policy_window(const std::string& label, const url::Url& address) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.address = address;
  spec.title = label;
  spec.inner_size = {800, 600};
  spec.min_inner_size = {200, 200};
  spec.visible = true;
  spec.hooks = link_policy_hooks(the_app);
  return the_app->build_window(std::move(spec));
}

// A stand-in workspace whose page sends every visitor to an identity provider on another origin
// (localhost, where the page is 127.0.0.1). Before the one-tab rule, the window went back to the
// page, which redirected again: one browser tab per round, without end.
TEST(LinkPolicies, AnOffSiteRedirectLoopEndsOnTheStartPageAfterOneRound) {
  std::atomic<int> page_requests{0};
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string workspace = "http://127.0.0.1:" + std::to_string(port);
  const std::string provider = "http://localhost:" + std::to_string(port) + "/authorize";
  server.Get("/p/home", [&](const httplib::Request&, httplib::Response& res) {
    ++page_requests;
    res.set_redirect(provider);
  });
  server.Get("/authorize", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Sign in</title>", "text/html");
  });
  server.set_keep_alive_max_count(1);
  std::thread serving([&] { server.listen_after_bind(); });

  {
    const CurrentWorkspace current(workspace);
    auto window = policy_window("redirect-loop", *url::parse(workspace + "/p/home"));
    ASSERT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_for(*window, "location.href === 'app://localhost/index.html?choose'"));
    // Time for any further round to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(page_requests.load(), 2) << "the first load and the one way back";
    const auto where = (*window)->url();
    ASSERT_TRUE(where.ok());
    EXPECT_EQ(where->href(), "app://localhost/index.html?choose");
    (void)(*window)->hide();
  }
  server.stop();
  serving.join();
}

TEST(LinkPolicies, FurtherWindowsShareTheMainWindowsWebSession) {
  PageServer server;
  // The further window's page is then a workspace page, which the policies let it keep.
  const CurrentWorkspace current(server.origin());
  const platform::Window main = get_main_window(the_app);
  open(main, server.page("/blank.html"));
  ASSERT_TRUE(run(main, "document.cookie = 'session=signed-in; path=/';"
                        "localStorage.setItem('who', 'me'); return true;").ok());

  auto further = policy_window("window-session", server.page("/blank.html"));
  ASSERT_TRUE(further.ok()) << further.error();
  ASSERT_TRUE(wait_for(*further, "document.readyState === 'complete' && location.protocol === 'http:'"));
  const auto seen = run(*further, "return [document.cookie, localStorage.getItem('who')];");
  ASSERT_TRUE(seen.ok()) << seen.error();
  EXPECT_EQ(*seen, json::Value({"session=signed-in", "me"}));
  (void)(*further)->hide();
}

// The run's XDG folders are scratch ones (run_with_display.sh): the test installs a .desktop file
// there as `cmake --install` would into ~/.local.
TEST(LinkPolicies, TheInstalledProgramBecomesTheSchemesHandlerUnlessOneIsChosen) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data != nullptr && config != nullptr);
  const std::string id = "app.mivon.linktest";
  const auto applications = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(applications);
  // The desktop learns of a new .desktop file through a file monitor, so the claim is retried
  // until it has. No MimeType line: a file that declares the scheme would be offered as its
  // handler by itself once seen, and the claim would rightly find nothing to do.
  std::ofstream(applications / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Link test\nExec=/bin/true %u\n";

  std::optional<Result<bool>> first;
  std::optional<Result<bool>> second;
  for (int attempt = 0; attempt < 100 && !(first && first->ok() && **first); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    the_app->main_thread().run_and_wait(
        [&] { first = platform::gtk::claim_scheme_handler(id, "mivonlinktest"); });
  }
  the_app->main_thread().run_and_wait(
      [&] { second = platform::gtk::claim_scheme_handler(id, "mivonlinktest"); });
  ASSERT_TRUE(first && first->ok()) << (first ? first->error() : "");
  EXPECT_TRUE(**first);
  ASSERT_TRUE(second && second->ok());
  EXPECT_FALSE(**second) << "a handler already chosen is left alone";
  std::stringstream list;
  list << std::ifstream(std::filesystem::path(config) / "mimeapps.list").rdbuf();
  EXPECT_NE(list.str().find("x-scheme-handler/mivonlinktest=" + id + ".desktop"), std::string::npos)
      << list.str();
}

}  // namespace
}  // namespace mivon::integration
