// The real shell with real web views: the local asset origin, the command bridge and its
// permission checks, seen from pages. Runs under a display (see run_with_display.sh).

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <regex>
#include <thread>
#include <vector>

#include "gtk/test_hooks.h"
#include "integration/harness.h"
#include "state/desktop.h"
#include "windows/app_windows.h"
#include "workspace/grants.h"

namespace mivon::integration {
namespace {

class Shell : public ::testing::Test {
 protected:
  explicit Shell(const std::string& scheme = "http") : server(scheme) {}
  void SetUp() override {
    ASSERT_TRUE(server.valid());
    main = get_main_window(the_app);
    ASSERT_NE(main, nullptr);
    open(main, *url::parse("app://localhost/index.html"));
  }
  platform::Window main;
  PageServer server;
};

// The cases of pages from a server, once over http and once over https: every real server is
// https, and only an https page shows what the engine does with mixed content.
class RemotePage : public Shell, public ::testing::WithParamInterface<std::string> {
 protected:
  RemotePage() : Shell(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Schemes, RemotePage, ::testing::Values("http", "https"),
                         [](const auto& test) { return test.param; });

// Requests of the local asset origin for the start page itself. (Its script and style are kept in
// the engine's memory cache once loaded, so they are not asked for again.)
std::uint64_t start_page_requests() {
  const auto counts = platform::gtk::asset_requests(the_app);
  const auto it = counts.find("/index.html");
  return it == counts.end() ? 0 : it->second;
}

// Lets the engine act on what a page just started (a navigation, a frame) before the test looks
// for what must not have happened.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

constexpr std::uint64_t mib = 1024 * 1024;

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

struct AssetCase {
  const char* name;
  const char* address;  // a script expression in the start page
  const char* type;
};

class StartPageAsset : public Shell, public ::testing::WithParamInterface<AssetCase> {};

TEST_P(StartPageAsset, ArrivesWithItsContentType) {
  const auto type = run(main, std::string("const r = await fetch(") + GetParam().address +
                                  "); return {status: r.status, type: r.headers.get('Content-Type')};");
  ASSERT_TRUE(type.ok()) << type.error();
  EXPECT_EQ((*type)["status"], 200);
  EXPECT_EQ((*type)["type"], GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartPageAsset,
    ::testing::Values(
        AssetCase{"page", "location.href", "text/html; charset=utf-8"},
        AssetCase{"script", "document.querySelector('script[src]').src", "text/javascript; charset=utf-8"},
        AssetCase{"style", "document.querySelector('link[rel=stylesheet]').href", "text/css; charset=utf-8"}),
    [](const auto& test) { return std::string(test.param.name); });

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

// Keeps the order in which the dispatcher is handed the calls that carry a `seq` argument, and
// answers them itself; every other call goes on to the program.
class DispatchLog {
 public:
  DispatchLog() : state_(std::make_shared<State>()) {
    set_scripted_commands([state = state_](platform::CommandCall& call) {
      const auto* args = std::get_if<json::Value>(&call.payload);
      if (args == nullptr || !args->is_object() || !args->contains("seq")) return false;
      {
        const std::lock_guard lock(state->mutex);
        state->seen.push_back((*args)["seq"].get<int>());
        state->changed.notify_all();
      }
      call.responder.resolve(nullptr);
      return true;
    });
  }
  ~DispatchLog() { set_scripted_commands(nullptr); }
  DispatchLog(const DispatchLog&) = delete;
  DispatchLog& operator=(const DispatchLog&) = delete;

  // The `seq` of each call handed over so far, in order, once there are `count` of them.
  std::vector<int> seen(std::size_t count = 0) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(30),
                             [&] { return state_->seen.size() >= count; });
    return state_->seen;
  }
  void clear() {
    const std::lock_guard lock(state_->mutex);
    state_->seen.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> seen;
  };
  std::shared_ptr<State> state_;
};

TEST_F(Shell, ASmallCallWaitsForALargeOneMadeBeforeItWhileTheMainThreadGoesOn) {
  DispatchLog log;
  const std::uint64_t read_before = platform::gtk::bridge_body_bytes_read(the_app);
  ASSERT_TRUE(run(main,
                  "window.answered = [];"
                  "const note = (name) => () => window.answered.push(name);"
                  "const fail = (name) => (e) => window.answered.push(name + ' failed: ' + e);"
                  "window.__mivonBridge.invoke('workspaces', {seq: 0, pad: 'x'.repeat(" +
                      std::to_string(15 * mib) + ")}).then(note('large'), fail('large'));"
                      "window.__mivonBridge.invoke('workspaces', {seq: 1})"
                      "  .then(note('small'), fail('small'));"
                      "return true;")
                  .ok());
  // The main thread answers other work after the large body began to be read and before that
  // call is handed on.
  int answered_meanwhile = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (log.seen().empty() && std::chrono::steady_clock::now() < give_up) {
    const std::uint64_t read = platform::gtk::bridge_body_bytes_read(the_app) - read_before;
    if (read > mib && log.seen().empty()) ++answered_meanwhile;
  }
  EXPECT_GT(answered_meanwhile, 0);
  EXPECT_EQ(log.seen(2), (std::vector<int>{0, 1}));
  ASSERT_TRUE(wait_for(main, "window.answered.length === 2"));
  EXPECT_EQ(*run(main, "return window.answered;"), (json::Value{"large", "small"}));
}

TEST_F(Shell, APagesCallsReachTheDispatcherInTheOrderTheyWereMade) {
  DispatchLog log;
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    log.clear();
    // A few calls of several MiB among small ones, at other places in each round; none awaited
    // before the next is made.
    const auto failures = platform::gtk::evaluate_and_wait(
        main,
        "const round = " + std::to_string(round) + ";"
        "const large = 'x'.repeat(5 * 1024 * 1024);"
        "const calls = [];"
        "for (let seq = 0; seq < 100; ++seq) {"
        "  const pad = (seq + round * 7) % 23 === 4"
        "      ? large.slice(0, (2 + seq % 4) * 1024 * 1024) : '';"
        "  calls.push(window.__mivonBridge.invoke('workspaces', {seq, pad}));"
        "}"
        "const settled = await Promise.allSettled(calls);"
        "return settled.filter((s) => s.status !== 'fulfilled')"
        "              .map((s) => String(s.reason));",
        std::chrono::seconds(60));
    ASSERT_TRUE(failures.ok()) << failures.error();
    EXPECT_EQ(*failures, json::Value::array());
    ASSERT_EQ(log.seen(100), expected);
  }
}

TEST_P(RemotePage, NeedsAGrantAndCannotForgeItsOrigin) {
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

TEST_P(RemotePage, EventsReachOnlyListeningPages) {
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

// Marks the page, keeps what its listener hears and whether the engine showed it again from its
// page cache (pageshow with persisted), and listens for `event`; its handler is the bridge's first.
std::string listening_page(const std::string& event) {
  return "window.marked = true; window.got = []; window.shows = [];"
         "addEventListener('pageshow', (e) => window.shows.push(e.persisted));"
         "await window.__mivonBridge.listen(" + json::write_compact(event) +
         ", (e) => window.got.push(e.event + ' ' + e.payload));"
         "return true;";
}

// Back and Forward show the pages from the engine's page cache, without loading them again: the
// page comes back as it was, listeners included. Each page listens for an event of its own under
// the same handler number, so a listener kept for the wrong page would show in the other's list.
TEST_P(RemotePage, APageShownAgainByBackOrForwardHearsItsEventsOnce) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  open(main, server.page("/blank.html?a"));
  ASSERT_TRUE(run(main, listening_page("update-installed")).ok());
  open(main, server.page("/blank.html?b"));
  ASSERT_TRUE(run(main, listening_page("sign-in-failed")).ok());

  const auto emit_both = [](const std::string& payload) {
    ASSERT_TRUE(the_app->emit("update-installed", payload).ok());
    ASSERT_TRUE(the_app->emit("sign-in-failed", payload).ok());
  };
  const struct {
    const char* step;
    const char* page;
    const char* heard;  // by the page shown, after the emits of this step
  } steps[] = {
      {"history.back()", "?a", "update-installed 1"},
      {"history.forward()", "?b", "sign-in-failed 2"},
      {"history.back()", "?a", "update-installed 3"},
  };
  int round = 0;
  std::vector<std::string> heard_by_a;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.step) + " to " + s.page);
    ASSERT_TRUE(run(main, "setTimeout(() => " + std::string(s.step) + "); return true;").ok());
    // The page's own state and a persisted pageshow: shown from the cache, not loaded anew.
    ASSERT_TRUE(wait_for(main, "location.search === '" + std::string(s.page) +
                                   "' && window.marked && window.shows.at(-1) === true"));
    // Once its listeners are back, the page hears the first of these events (the engine may
    // show it before then), and each later event once.
    const std::string payload = std::to_string(++round);
    for (int attempt = 0; attempt < 400; ++attempt) {
      emit_both(payload);
      if (*run(main, "return window.got.length > 0;") == json::Value(true)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(run(main, "window.got = []; return true;").ok());
    emit_both(payload);
    ASSERT_TRUE(wait_for(main, "window.got.length > 0"));
    settle();
    EXPECT_TRUE(same(*run(main, "return window.got;"), json::Value::array({s.heard})));
  }
}

// A page loaded anew, by a reload, starts without listeners: the page it replaced and the page in
// the cache behind it hear nothing through it.
TEST_P(RemotePage, AReloadedPageHearsOnlyWhatItListensFor) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  open(main, server.page("/blank.html?a"));
  ASSERT_TRUE(run(main, listening_page("update-installed")).ok());
  open(main, server.page("/blank.html?b"));
  ASSERT_TRUE(run(main, listening_page("update-installed")).ok());
  ASSERT_TRUE(main->reload().ok());
  ASSERT_TRUE(wait_for(main, "location.search === '?b' && !window.marked && "
                             "document.readyState === 'complete'"));
  ASSERT_TRUE(run(main, listening_page("sign-in-failed")).ok());
  ASSERT_TRUE(the_app->emit("update-installed", "1").ok());
  ASSERT_TRUE(the_app->emit("sign-in-failed", "1").ok());
  ASSERT_TRUE(wait_for(main, "window.got.length > 0"));
  settle();
  EXPECT_TRUE(same(*run(main, "return window.got;"), json::Value::array({"sign-in-failed 1"})));
}

TEST_P(RemotePage, FramesOfOtherOriginsGetNothing) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  const std::string child = server.origin("localhost") + "/child.html";
  open(main, server.page("/frame.html?src=" + child));
  ASSERT_TRUE(wait_for(main, "window.reports.length === 2"));
  const auto reports = *run(main, "return window.reports;");
  EXPECT_EQ(reports[0], (json::Value{{"bridge", "undefined"}}));  // the bridge is for top frames
  EXPECT_EQ(reports[1]["status"], 400);
  EXPECT_EQ(reports[1]["body"], "\"Command set_unread_count not allowed by ACL\"");
}

TEST_P(RemotePage, AFrameCanNeitherRemoveNorFireThePagesListeners) {
  // The frame is granted too: it may listen for itself, not for the page around it.
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin("localhost")).ok());
  open(main, server.page("/blank.html"));
  ASSERT_TRUE(run(main,
                  "window.got = [];"
                  "await window.__mivonBridge.listen('update-installed', (e) => window.got.push(e));"
                  "return true;")
                  .ok());
  // The page's bridge numbers its handlers from 1; the frame guesses that number.
  const std::string calls = json::write_compact(json::Value::array(
      {json::Value::array({"core:event|unlisten", {{"event", "update-installed"}, {"handler", 1}}}),
       json::Value::array({"core:event|listen", {{"event", "ping"}, {"handler", 1}}})}));
  ASSERT_TRUE(run(main,
                  "window.reports = [];"
                  "addEventListener('message', (e) => window.reports.push(e.data));"
                  "const f = document.createElement('iframe');"
                  "f.src = " + json::write_compact(server.origin("localhost") + "/calls.html#") +
                      " + encodeURIComponent(" + json::write_compact(calls) + ");"
                  "document.body.append(f);"
                  "return true;")
                  .ok());
  ASSERT_TRUE(wait_for(main, "window.reports.length === 2"));
  const auto reports = *run(main, "return window.reports;");
  EXPECT_TRUE(same(reports[0], {{"status", 200}, {"body", "null"}}));
  EXPECT_TRUE(same(reports[1], {{"status", 200}, {"body", "null"}}));

  ASSERT_TRUE(the_app->emit("ping", "from the frame's listener").ok());
  ASSERT_TRUE(the_app->emit("update-installed", "0.3.0").ok());
  ASSERT_TRUE(wait_for(main, "window.got.length >= 1"));
  // Deliveries run in order, so a delivery for the frame's listener would be here by now.
  EXPECT_TRUE(same(*run(main, "return window.got;"),
                   json::Value{{{"event", "update-installed"}, {"payload", "0.3.0"}}}));
}

TEST_P(RemotePage, ALargeBodyOfAnUngrantedPageIsRefusedUnread) {
  open(main, server.page("/blank.html"));
  const std::uint64_t read_before = platform::gtk::bridge_body_bytes_read(the_app);
  EXPECT_TRUE(same(invoke(main, "set_unread_count", "{count: 2, pad: 'x'.repeat(" + std::to_string(20 * mib) + ")}"),
                   refused("set_unread_count")));
  EXPECT_EQ(platform::gtk::bridge_body_bytes_read(the_app) - read_before, 0u);
}

TEST_P(RemotePage, ABodyOverTheLimitIsRefusedWithoutReadingItAll) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  open(main, server.page("/blank.html"));
  const std::uint64_t read_before = platform::gtk::bridge_body_bytes_read(the_app);
  EXPECT_TRUE(same(invoke(main, "set_unread_count", "{count: 2, pad: 'x'.repeat(" + std::to_string(17 * mib) + ")}"),
                   {{"ok", false}, {"value", "the command's arguments are larger than 16 MiB"}}));
  EXPECT_TRUE(same(invoke(main, "set_unread_count", "new Uint8Array(" + std::to_string(16 * mib + 1) + ")"),
                   {{"ok", false}, {"value", "the command's arguments are larger than 16 MiB"}}));
  EXPECT_LE(platform::gtk::bridge_body_bytes_read(the_app) - read_before, 2 * (16 * mib + mib));
  // The same page's calls of ordinary size still go through.
  EXPECT_TRUE(same(invoke(main, "set_unread_count", R"({count: 2})"), {{"ok", true}, {"value", nullptr}}));
}

TEST_P(RemotePage, CannotGoToTheStartPage) {
  open(main, server.page("/blank.html"));
  const auto before = platform::gtk::asset_requests(the_app);
  ASSERT_TRUE(run(main, "window.stayed = true; location.href = 'app://localhost/index.html'; return true;").ok());
  settle();
  const auto where = run(main, "return {stayed: window.stayed === true, at: location.href};");
  ASSERT_TRUE(where.ok()) << where.error();
  EXPECT_EQ((*where)["stayed"], true);
  EXPECT_EQ((*where)["at"], server.page("/blank.html").href());
  EXPECT_EQ(platform::gtk::asset_requests(the_app), before);
}

// A page of a server puts the start page in a frame with one of the elements that can hold one.
class FramedStartPage : public Shell,
                        public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
 protected:
  FramedStartPage() : Shell(std::get<0>(GetParam())) {}
};

TEST_P(FramedStartPage, IsNeitherShownNorLoaded) {
  // The engine ignores X-Frame-Options on the app scheme's answers. What counts is whether the
  // start page was asked for and whether a document of its origin took the frame: the framing
  // page can reach into a frame left blank, not into one that holds another origin's page.
  const std::uint64_t before = start_page_requests();
  open(main, server.page("/frame.html?tag=" + std::get<1>(GetParam()) +
                         "&src=app://localhost/index.html"));
  settle();
  EXPECT_EQ(start_page_requests() - before, 0u);
  const auto frame = run(main,
                         "const w = window.frames[0];"
                         "if (w === undefined) return 'no frame';"
                         "try { return 'blank: ' + w.location.href; } catch (e) { return 'another origin'; }");
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_NE(*frame, "another origin");
}

INSTANTIATE_TEST_SUITE_P(
    SchemesAndElements, FramedStartPage,
    ::testing::Combine(::testing::Values("http", "https"),
                       ::testing::Values("iframe", "object", "embed")),
    [](const auto& test) { return std::get<0>(test.param) + "_" + std::get<1>(test.param); });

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

TEST_P(RemotePage, UnreadCountReachesTheLauncherBadge) {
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

TEST_F(Shell, UnreadCountsReachTheLauncherInTheOrderThePageSetThem) {
  ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  open(main, server.page("/blank.html"));
  BadgeMonitor monitor;
  ASSERT_TRUE(monitor.wait_for("NameLost")) << monitor.output();  // it is listening now

  // Some calls carry an argument the command ignores, large enough to take a while to read.
  const auto failures = run(main,
                            "const calls = [];"
                            "const large = 'x'.repeat(2 * 1024 * 1024);"
                            "for (let count = 1; count <= 100; ++count) {"
                            "  const pad = count % 20 === 7 ? large : '';"
                            "  calls.push(window.__mivonBridge.invoke('set_unread_count', {count, pad}));"
                            "}"
                            "const settled = await Promise.allSettled(calls);"
                            "return settled.filter((s) => s.status !== 'fulfilled')"
                            "              .map((s) => String(s.reason));");
  ASSERT_TRUE(failures.ok()) << failures.error();
  EXPECT_EQ(*failures, json::Value::array());
  // Each call sends its signal before it is answered, so all of them are on their way.
  const std::regex count_in_update("int64 (\\d+)");
  std::vector<int> counts;
  for (int attempt = 0; attempt < 100 && counts.size() < 100; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    counts.clear();
    const std::string output = monitor.output();
    for (auto it = std::sregex_iterator(output.begin(), output.end(), count_in_update);
         it != std::sregex_iterator(); ++it) {
      counts.push_back(std::stoi((*it)[1].str()));
    }
  }
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(counts, expected);
}

}  // namespace
}  // namespace mivon::integration
