// The real shell with real web views: the local asset origin, the command bridge and its
// permission checks, seen from pages. Runs under a display (see run_with_display.sh).

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "integration/harness.h"
#include "state/desktop.h"
#include "windows/app_windows.h"
#include "workspace/grants.h"

namespace mivon::integration {
namespace {

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    main = get_main_window(the_app);
    ASSERT_NE(main, nullptr);
    open(main, *url::parse("app://localhost/index.html"));
  }
  platform::Window main;
  PageServer server;
};

TEST_F(Shell, StartPageIsServedWithItsPolicyAndBlocksInlineScripts) {
  const auto policy = run(main,
                          "const r = await fetch(location.href);"
                          "return {csp: r.headers.get('Content-Security-Policy'),"
                          "        frame: r.headers.get('X-Frame-Options')};");
  ASSERT_TRUE(policy.ok()) << policy.error();
  const std::string csp = (*policy)["csp"].get<std::string>();
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
  EXPECT_EQ((*policy)["frame"], "DENY");

  // The page's own script ran (it fills the card); one added inline does not.
  ASSERT_TRUE(wait_for(main, "document.getElementById('app').childElementCount > 0"));
  const auto inline_script = run(main,
                                 "const s = document.createElement('script');"
                                 "s.textContent = 'window.inlineRan = true';"
                                 "document.body.appendChild(s);"
                                 "await new Promise((r) => setTimeout(r, 50));"
                                 "return {ready: document.getElementById('app').childElementCount > 0,"
                                 "        inline: window.inlineRan === true};");
  ASSERT_TRUE(inline_script.ok()) << inline_script.error();
  EXPECT_EQ((*inline_script)["ready"], true);
  EXPECT_EQ((*inline_script)["inline"], false);
}

TEST_F(Shell, StartPageCallsItsCommandsButNotTheWorkspaceOnes) {
  EXPECT_TRUE(same(invoke(main, "workspaces"),
                   {{"ok", true},
                    {"value",
                     {{"current", nullptr},
                      {"recent", json::Value::array()},
                      {"cloud", {{"origin", "https://app.mivon.example"}, {"name", "Mivon cloud"}}}}}}));
  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 1})"), refused("set_unread_count")));
  EXPECT_TRUE(same(invoke(main, "core:event|listen", R"({event: "update-installed", handler: 1})"), refused("core:event|listen")));
  EXPECT_TRUE(same(invoke(main, "Workspaces"), refused("Workspaces")));
}

TEST_F(Shell, RemotePagesNeedAGrantAndCannotForgeTheirOrigin) {
  open(main, server.page("/blank.html"));
  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 2})"), refused("set_unread_count")));

  // The engine sets Origin itself; a page's own value is not used.
  const auto forged = run(main,
                          "const r = await fetch('ipc://localhost/set_unread_count', {method: 'POST',"
                          "  headers: {Origin: 'app://localhost'}, body: '{\"count\": 2}'});"
                          "return {status: r.status, body: await r.text()};");
  ASSERT_TRUE(forged.ok()) << forged.error();
  EXPECT_EQ((*forged)["status"], 400);
  EXPECT_EQ((*forged)["body"], "\"Command set_unread_count not allowed by ACL\"");

  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 2})"), (json::Value{{"ok", true}, {"value", nullptr}})));
  EXPECT_TRUE(same(invoke(main, "core:event|listen", R"({event: "update-installed", handler: 7})"), (json::Value{{"ok", true}, {"value", nullptr}})));

  // The same server under another name is another origin.
  open(main, server.page("/blank.html", "localhost"));
  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 2})"), refused("set_unread_count")));
}

TEST_F(Shell, EventsReachOnlyListeningPages) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  open(main, server.page("/blank.html"));
  ASSERT_TRUE(run(main,
                  "window.got = [];"
                  "await window.__mivonBridge.listen('update-installed', (e) => window.got.push(e));"
                  "return true;")
                  .ok());
  ASSERT_TRUE(the_app->emit("update-installed", "0.2.0").ok());
  EXPECT_TRUE(wait_for(main, "window.got.length === 1"));
  EXPECT_TRUE(same(*run(main, "return window.got[0];"),
                   json::Value{{"event", "update-installed"}, {"payload", "0.2.0"}}));

  // A new page starts without listeners.
  open(main, server.page("/blank.html?again"));
  ASSERT_TRUE(run(main, "window.got = []; return true;").ok());
  ASSERT_TRUE(the_app->emit("update-installed", "0.2.1").ok());
  ASSERT_TRUE(run(main, "await new Promise((r) => setTimeout(r, 200)); return true;").ok());
  EXPECT_EQ(*run(main, "return window.got.length;"), 0);
}

TEST_F(Shell, FramesOfOtherOriginsGetNothing) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  const std::string child = server.origin("localhost") + "/child.html";
  open(main, server.page("/frame.html?src=" + child));
  ASSERT_TRUE(wait_for(main, "window.reports.length === 2"));
  const auto reports = *run(main, "return window.reports;");
  EXPECT_EQ(reports[0], (json::Value{{"bridge", "undefined"}}));  // the bridge is for top frames
  EXPECT_EQ(reports[1]["status"], 400);
  EXPECT_EQ(reports[1]["body"], "\"Command set_unread_count not allowed by ACL\"");
}

TEST_F(Shell, NoPageCanFrameTheStartPage) {
  // The start page refuses to be framed (X-Frame-Options: DENY, checked above), so a page that
  // tries is left with a frame it cannot reach into.
  open(main, server.page("/frame.html?src=app://localhost/index.html"));
  ASSERT_TRUE(wait_for(main, "window.frameLoaded === true"));
  const auto reachable = run(main,
                             "const d = document.getElementById('f').contentDocument;"
                             "return d !== null && d.body !== null && d.body.innerHTML !== '';");
  ASSERT_TRUE(reachable.ok()) << reachable.error();
  EXPECT_EQ(*reachable, false);
}

// Watches the session bus for launcher badge signals while it lives.
class BadgeMonitor {
 public:
  BadgeMonitor() {
    pipe_ = popen("echo $$; exec timeout 20 dbus-monitor --session "
                  "\"type='signal',interface='com.canonical.Unity.LauncherEntry'\" 2>&1",
                  "r");
    char first[64] = {};
    if (pipe_ != nullptr && fgets(first, sizeof first, pipe_) != nullptr) pid_ = std::atoi(first);
    reader_ = std::thread([this] {
      char line[4096];
      while (pipe_ != nullptr && fgets(line, sizeof line, pipe_) != nullptr) {
        const std::lock_guard lock(mutex_);
        output_ += line;
        changed_.notify_all();
      }
    });
  }
  ~BadgeMonitor() {
    if (pid_ > 0) kill(pid_, SIGTERM);  // the shell became `timeout`, which passes it on
    reader_.join();
    if (pipe_ != nullptr) pclose(pipe_);
  }
  // Waits until the output holds `text`.
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return output_.find(text) != std::string::npos; });
  }
  std::string output() {
    const std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  FILE* pipe_ = nullptr;
  pid_t pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
};

TEST_F(Shell, UnreadCountReachesTheLauncherBadge) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  open(main, server.page("/blank.html"));
  BadgeMonitor monitor;
  ASSERT_TRUE(monitor.wait_for("NameLost")) << monitor.output();  // it is listening now

  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 4294967295})"),
                   {{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(monitor.wait_for("int64 4294967295")) << monitor.output();
  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 0})"),
                   {{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(monitor.wait_for("boolean false")) << monitor.output();
  const std::string output = monitor.output();
  EXPECT_NE(output.find("member=Update"), std::string::npos);
  EXPECT_NE(output.find("string \"application://app.mivon.desktop.desktop\""), std::string::npos);
  EXPECT_LT(output.find("boolean true"), output.find("boolean false"));
}

}  // namespace
}  // namespace mivon::integration
