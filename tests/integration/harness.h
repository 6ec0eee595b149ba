#pragma once

// What the integration tests share: the application under test, pages served from loopback, and
// ways to drive a window's page from the test thread. The run loop owns the main thread; tests run
// beside it (see harness.cpp).

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk/evaluate.h"
#include "json/json.h"
#include "platform/app.h"
#include "support/loopback_servers.h"
#include "url/url.h"

namespace mivon::integration {

// The application under test; set once the run loop is ready, before any test runs.
extern platform::App the_app;

// Stands in for the program's commands while set: it sees every permitted call before the program
// does and answers true when it has taken the call (and will answer it). Set from the test thread,
// called on the main thread.
using ScriptedCommands = std::function<bool(platform::CommandCall& call)>;
void set_scripted_commands(ScriptedCommands commands);

// The ids of the menu items chosen so far, in order; the program also handled each.
std::vector<std::string> menu_events();

// The addresses the desktop's default browser was given so far, in order: a stand-in installed
// for this run in its scratch XDG folders records them.
std::vector<std::string> browser_opened();

// Waits until the stand-in browser has been given `address`; the addresses it was given by then.
std::vector<std::string> wait_for_browser(const std::string& address);

// A certificate authority made for this run, and a server certificate it signed for 127.0.0.1
// and localhost, which the application under test accepts for those hosts.
extern testing::TestCertificates the_authority;

// Pages served from loopback over http or https (signed by the_authority). Each page of the
// server may be asked for under 127.0.0.1 or under localhost, which are two origins.
class PageServer {
 public:
  explicit PageServer(std::string scheme = "http") : scheme_(std::move(scheme)) {
    if (scheme_ == "https") {
      server_ = std::make_unique<httplib::SSLServer>(the_authority.certificate.c_str(),
                                                     the_authority.key.c_str());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *server_;
    server.Get("/blank.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Blank</title><p>blank</p>", "text/html");
    });
    // A page that frames another address (with the element `tag`: iframe, object or embed) and
    // keeps what its frame reports.
    server.Get("/frame.html", [](const httplib::Request& req, httplib::Response& res) {
      const std::string src = req.get_param_value("src");
      const std::string tag = req.has_param("tag") ? req.get_param_value("tag") : "iframe";
      std::string element;
      if (tag == "object") {
        element = "<object id=f type=\"text/html\" data=\"" + src +
                  "\" onload=\"window.frameLoaded = true\"></object>";
      } else if (tag == "embed") {
        element = "<embed id=f type=\"text/html\" src=\"" + src +
                  "\" onload=\"window.frameLoaded = true\">";
      } else {
        element = "<iframe id=f src=\"" + src +
                  "\" onload=\"window.frameLoaded = true\"></iframe>";
      }
      res.set_content(
          "<!doctype html><title>Frame</title><script>window.reports = [];"
          "addEventListener('message', (e) => window.reports.push(e.data));</script>" + element,
          "text/html");
    });
    // Loaded in a frame: tries the bridge endpoint directly and reports to its parent.
    server.Get("/child.html", [](const httplib::Request&, httplib::Response& res) {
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
    // Loaded in a frame: makes the bridge calls listed in its fragment (a JSON array of
    // [command, args]) one after the other, and reports each answer to its parent.
    server.Get("/calls.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><script>(async () => {"
          "  for (const [command, args] of JSON.parse(decodeURIComponent(location.hash.slice(1)))) {"
          "    try {"
          "      const r = await fetch('ipc://localhost/' + encodeURIComponent(command),"
          "                            {method: 'POST', body: JSON.stringify(args)});"
          "      parent.postMessage({status: r.status, body: await r.text()}, '*');"
          "    } catch (e) { parent.postMessage({error: String(e)}, '*'); }"
          "  }"
          "})();</script>",
          "text/html");
    });
    // One request per connection, said in the answer (Connection: close): stopping then waits
    // for no idle connection, and the engine never sends a request down a connection the server
    // has already dropped, which over TLS failed a load now and then. The wait for that one
    // request keeps its default: the server gives up on a connection whose request is not there
    // when it looks, and on a loaded machine the request comes well after the TLS handshake.
    server.set_keep_alive_max_count(1);
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~PageServer() {
    server_->stop();
    thread_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // False when an https server could not load its certificate and key.
  bool valid() const { return server_->is_valid() && port_ > 0; }

  std::string origin(const char* host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_);
  }
  url::Url page(const std::string& path, const char* host = "127.0.0.1") const {
    return *url::parse(origin(host) + path);
  }

 private:
  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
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
  ASSERT_TRUE(window->navigate(address, platform::LoadBy::user).ok());
  ASSERT_TRUE(wait_for(window, "!window.leaving && location.href === " +
                                   json::write_compact(address.href()) +
                                   " && document.readyState === 'complete'"))
      << address.href() << " not reached; the page is at "
      << [&] {
           const auto where = platform::gtk::evaluate_and_wait(
               window, "return [location.href, document.readyState, window.leaving === true];");
           return where.ok() ? where->dump() : where.error();
         }();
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
