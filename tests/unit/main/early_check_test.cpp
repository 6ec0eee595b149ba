// The server check of the saved current workspace, made at set-up while the main window's page
// loads, and the start page's first open_workspace for that server, which takes its outcome:
// through set-up, the permission check and the dispatcher of the in-memory shell, against real
// servers on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "http/client.h"
#include "main/dispatch_command.h"
#include "main/setup_app.h"
#include "state/desktop.h"
#include "support/loopback_proxy.h"
#include "support/loopback_servers.h"
#include "support/memory_shell.h"
#include "workspace/early_check.h"
#include "workspace/settings_file.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::MemoryShell;

constexpr char not_a_server[] =
    " doesn't look like a Mivon server. Check the address you use in your browser.";

// A documentation server that counts its checks and, when asked to, holds each answer until the
// test lets it go.
class CountingServer {
 public:
  explicit CountingServer(std::string name, int status = 200, bool held = false)
      : held_(held) {
    if (held_) release_ = gate_.get_future().share();
    server_.server().Get("/api/auth/config", [this, name, status](const httplib::Request&,
                                                                  httplib::Response& res) {
      ++checks_;
      if (held_) release_.wait();
      res.status = status;
      res.set_content(R"({"workspaceName":")" + name + R"("})", "application/json");
    });
    server_.start();
  }
  ~CountingServer() { release(); }

  void release() {
    if (held_ && !released_.exchange(true)) gate_.set_value();
  }
  int checks() const { return checks_.load(); }
  // Waits (in real time: the request comes from a real thread) until a check has arrived.
  bool wait_for_check() const {
    for (int i = 0; i < 1000 && checks_.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    return checks_.load() > 0;
  }
  std::string origin() const { return server_.origin(); }
  std::string host() const { return server_.host(); }
  int port() const { return server_.port(); }

 private:
  bool held_;
  std::promise<void> gate_;
  std::shared_future<void> release_;
  std::atomic<bool> released_{false};
  std::atomic<int> checks_{0};
  LoopbackServer server_;
};

class EarlyCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(http::initialize().ok());
    shell->hooks.command_handler = dispatch_command;
  }
  void TearDown() override { shell->virtual_runtime().shutdown(); }

  // A returning user: the list names `origin` as the current server.
  void saved_current(const std::string& origin) {
    std::filesystem::create_directories(data);
    testing::write_bytes(data / "workspaces.json",
                         write_settings(Settings{origin, {Workspace{origin, "Saved"}}}));
  }
  void start() { ASSERT_TRUE(setup_app(shell->app()).ok()); }

  // The start page's call; the answer comes from a task.
  std::shared_ptr<MemoryShell::Answer> open(const std::string& address) {
    return shell->invoke("main", "open_workspace",
                         json::Value{{"address", address}, {"page", nullptr}});
  }
  MemoryShell::Answer open_and_wait(const std::string& address) {
    const auto answer = open(address);
    shell->virtual_runtime().wait_idle();
    EXPECT_TRUE(answer->answered);
    return *answer;
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> hrefs;
    for (const url::Url& address : shell->memory_window("main")->state().navigations) {
      hrefs.push_back(address.href());
    }
    return hrefs;
  }

  testing::NoProxyFromEnvironment no_proxy;
  testing::ScratchFolder scratch;
  std::filesystem::path data = scratch.path() / "app.mivon.desktop";
  std::shared_ptr<MemoryShell> shell = MemoryShell::create(data);
};

std::string workspace_json(const std::string& origin, const std::string& name) {
  return json::write_compact(json::Value{{"origin", origin}, {"name", name}});
}

TEST_F(EarlyCheck, TheSavedServerIsCheckedOncePerStartBeforeThePageAsks) {
  CountingServer docs("Docs");
  saved_current(docs.origin());
  start();
  shell->virtual_runtime().wait_idle();
  // Checked during set-up, and nothing else done with the answer until the page asks.
  EXPECT_EQ(docs.checks(), 1);
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(shell->capabilities().size(), 1u);  // the saved server's grant from set-up

  const auto answer = open_and_wait(docs.origin());
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(json::write_compact(answer.value), workspace_json(docs.origin(), "Docs"));
  EXPECT_EQ(docs.checks(), 1);
  EXPECT_EQ(navigations(), std::vector<std::string>{docs.origin() + "/"});
  // Saved with the name the server answered, as a check of the page's own would have.
  EXPECT_EQ(load_settings(data / "workspaces.json"),
            (Settings{docs.origin(), {Workspace{docs.origin(), "Docs"}}}));

  // The outcome serves one call: asking again checks again.
  ASSERT_TRUE(open_and_wait(docs.origin()).ok);
  EXPECT_EQ(docs.checks(), 2);
}

// The early check goes where the page's own would: through the proxy the desktop names.
TEST_F(EarlyCheck, TheEarlyCheckGoesThroughTheProxyTheDesktopNames) {
  CountingServer docs("Docs");
  testing::LoopbackProxy proxy({{"docs.example.test:80", docs.port()}});
  shell->memory_proxies().set_answer(proxy.address());
  saved_current("http://docs.example.test");
  start();
  shell->virtual_runtime().wait_idle();
  EXPECT_EQ(docs.checks(), 1);
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"GET http://docs.example.test/api/auth/config"});
  const auto answer = open_and_wait("http://docs.example.test");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(docs.checks(), 1);
}

TEST_F(EarlyCheck, ThePageWaitsForACheckUnderWayAndAnotherAddressGetsItsOwn) {
  CountingServer docs("Docs", 200, /*held=*/true);
  CountingServer other("Other");
  saved_current(docs.origin());
  start();
  ASSERT_TRUE(docs.wait_for_check());

  // Another server typed meanwhile is checked at once, without waiting for the saved one's.
  const auto typed = open(other.host());
  for (int i = 0; i < 1000 && !typed->answered; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(typed->answered);
  ASSERT_TRUE(typed->ok) << typed->value;
  EXPECT_EQ(json::write_compact(typed->value), workspace_json(other.origin(), "Other"));
  EXPECT_EQ(other.checks(), 1);

  const auto saved = open(docs.origin());
  docs.release();
  shell->virtual_runtime().wait_idle();
  ASSERT_TRUE(saved->answered);
  ASSERT_TRUE(saved->ok) << saved->value;
  EXPECT_EQ(json::write_compact(saved->value), workspace_json(docs.origin(), "Docs"));
  EXPECT_EQ(docs.checks(), 1);
  EXPECT_EQ(navigations(), (std::vector<std::string>{other.origin() + "/", docs.origin() + "/"}));
}

TEST_F(EarlyCheck, AFailedCheckIsAnsweredAsThePagesOwnWouldBe) {
  CountingServer broken("Broken", 500);
  saved_current(broken.origin());
  start();

  const auto answer = open_and_wait(broken.origin());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, broken.host() + not_a_server);
  EXPECT_EQ(broken.checks(), 1);
  EXPECT_TRUE(navigations().empty());

  // "Try again" asks the server again.
  EXPECT_EQ(open_and_wait(broken.origin()).value, broken.host() + not_a_server);
  EXPECT_EQ(broken.checks(), 2);
}

// Quitting during the first seconds of a start whose saved server does not answer: the check ends
// with the shutdown rather than holding it for the rest of its time limit.
TEST_F(EarlyCheck, ASavedServerThatNeverAnswersDoesNotHoldTheShutdown) {
  testing::SilentListener silent;
  saved_current("http://" + silent.host());
  start();
  for (int i = 0; i < 500 && !silent.has_connection(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(silent.has_connection());

  shell->virtual_runtime().shutdown();
  const auto record = shell->app().state<mivon::EarlyCheck>();
  ASSERT_TRUE(record);
  const std::lock_guard lock(record->mutex);
  ASSERT_TRUE(record->outcome.has_value());
  ASSERT_FALSE(*record->outcome);
  EXPECT_EQ(record->outcome->error().find("took too long"), std::string::npos) << record->outcome->error();
}

TEST_F(EarlyCheck, ACheckOlderThanAFewSecondsIsNotReused) {
  for (const auto& [age, checks] : {std::pair{4s, 1}, std::pair{6s, 2}}) {
    SCOPED_TRACE(age.count());
    CountingServer docs("Docs");
    const auto fresh = MemoryShell::create(data);
    fresh->hooks.command_handler = dispatch_command;
    saved_current(docs.origin());
    ASSERT_TRUE(setup_app(fresh->app()).ok());
    fresh->virtual_runtime().advance(age);

    const auto answer = fresh->invoke("main", "open_workspace",
                                      json::Value{{"address", docs.origin()}, {"page", nullptr}});
    fresh->virtual_runtime().wait_idle();
    ASSERT_TRUE(answer->answered);
    EXPECT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(docs.checks(), checks);
    fresh->virtual_runtime().shutdown();
  }
}

}  // namespace
}  // namespace mivon
