#pragma once

// What the integration tests share: the application under test, pages served from loopback, and
// ways to drive a window's page from the test thread. The run loop owns the main thread; tests run
// beside it (see harness.cpp).

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "json/json.h"
#include "platform/app.h"
#include "gtk/evaluate.h"
#include "url/url.h"

namespace mivon::integration {

// The application under test; set once the run loop is ready, before any test runs.
extern platform::App the_app;

// Stands in for the program's commands while set: it sees every permitted call before the program
// does and answers true when it has taken the call (and will answer it). Set from the test thread,
// called on the main thread.
using ScriptedCommands = std::function<bool(platform::CommandCall& call)>;
void set_scripted_commands(ScriptedCommands commands);

// Pages served from loopback. Each page of the server may be asked for under 127.0.0.1 or under
// localhost, which are two origins.
class PageServer {
 public:
  PageServer() {
    server_.Get("/blank.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Blank</title><p>blank</p>", "text/html");
    });
    // A page that frames another address and keeps what its frame reports.
    server_.Get("/frame.html", [](const httplib::Request& req, httplib::Response& res) {
      const std::string src = req.get_param_value("src");
      res.set_content(
          "<!doctype html><title>Frame</title><script>window.reports = [];"
          "addEventListener('message', (e) => window.reports.push(e.data));</script>"
          "<iframe id=f src=\"" + src + "\" onload=\"window.frameLoaded = true\"></iframe>",
          "text/html");
    });
    // Loaded in a frame: tries the bridge endpoint directly and reports to its parent.
    server_.Get("/child.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><script>"
          "const report = (r) => parent.postMessage(r, '*');"
          "report({bridge: typeof window.__mivonBridge});"
          "fetch('ipc://localhost/set_unread_count', {method: 'POST', body: '{\"count\": 3}'})"
          "  .then((r) => r.text().then((t) => report({status: r.status, body: t})))"
          "  .catch((e) => report({error: String(e)}));"
          "</script>",
          "text/html");
    });
    server_.set_keep_alive_timeout(0);  // so that stopping does not wait for idle connections
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }

  std::string origin(const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_);
  }
  url::Url page(const std::string& path, const char* host = "127.0.0.1") const {
    return *url::parse(origin(host) + path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

inline Result<json::Value> run(const platform::Window& window, const std::string& body) {
  return platform::gtk::evaluate_and_wait(window, body);
}

// Waits until `condition` (a script expression) is true in the window's page. Asked again and
// again from here, since a navigation ends any script that waits inside the page.
inline bool wait_for(const platform::Window& window, const std::string& condition) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const auto result = platform::gtk::evaluate_and_wait(
        window, "try { return !!(" + condition + "); } catch (e) { return false; }",
        std::chrono::seconds(2));
    if (result.ok() && *result == json::Value(true)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// JSON values compared without regard to member order.
inline ::testing::AssertionResult same(const json::Value& actual, const json::Value& expected) {
  if (nlohmann::json::parse(actual.dump()) == nlohmann::json::parse(expected.dump())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << actual.dump() << " is not " << expected.dump();
}

// Goes to `address` and waits until the page has loaded.
inline void open(const platform::Window& window, const url::Url& address) {
  // Marks the page being left, since the new one may have the same address.
  (void)platform::gtk::evaluate_and_wait(window, "window.leaving = true;");
  ASSERT_TRUE(window->navigate(address).ok());
  ASSERT_TRUE(wait_for(window, "!window.leaving && location.href === " +
                                   json::write_compact(address.href()) +
                                   " && document.readyState === 'complete'"))
      << address.href();
}

// Calls a command through the page's bridge; answers {ok, value}.
inline json::Value invoke(const platform::Window& window, const std::string& command,
                   const std::string& args = "{}") {
  const auto result =
      run(window, "try { return {ok: true, value: await window.__mivonBridge.invoke(" +
                      json::write_compact(command) + ", " + args +
                      ")}; } catch (e) { return {ok: false, value: e}; }");
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : json::Value();
}

inline json::Value refused(const std::string& command) {
  return {{"ok", false}, {"value", "Command " + command + " not allowed by ACL"}};
}

}  // namespace mivon::integration
