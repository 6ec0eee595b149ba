// Servers that misbehave on purpose, met where the program really talks to servers: the start
// page's server check (open_workspace through the dispatcher of the in-memory shell) and the
// update check and download of the updater service. Each must end with its message or a failed
// attempt within the limits the code sets, without keeping a huge body and without touching the
// saved list of servers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "http/client.h"
#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/hostile_servers.h"
#include "support/loopback_servers.h"
#include "support/memory_shell.h"
#include "support/sanitizers.h"
#include "updater/updater_service.h"
#include "windows/app_windows.h"
#include "workspace/settings_file.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;
using testing::HostileCounters;
using testing::LoopbackServer;
using testing::MemoryShell;
using testing::peak_memory_is_meaningful;
using testing::ScopedEnv;
using testing::ScratchFolder;

constexpr char not_a_server[] =
    " doesn't look like a Mivon server. Check the address you use in your browser.";
constexpr char saved_list[] =
    "{\n  \"current\": \"https://docs.example.com\",\n  \"recent\": [\n    {\n      \"origin\": "
    "\"https://docs.example.com\",\n      \"name\": \"Docs\"\n    }\n  ]\n}";

// The client gives up first; the server notices at its next write.
void wait_for_break(const HostileCounters& counters) {
  for (int i = 0; i < 500 && !counters.broke_off; ++i) std::this_thread::sleep_for(10ms);
}

// The start page's program with a saved list of one server.
class Program {
 public:
  Program() {
    std::filesystem::create_directories(file.parent_path());
    testing::write_bytes(file, saved_list);
    desktop = std::make_shared<Desktop>(file, *read_settings(saved_list));
    app.manage(desktop);
    // Counts the answers of open_workspace as the task gives them, so that a test can see that none
    // has come yet without reading an answer that the task may be writing.
    shell->hooks.command_handler = [answered = answered](platform::CommandCall call) {
      if (call.name == "open_workspace") {
        call.responder = platform::Responder(
            [answered, inner = call.responder](bool ok, const json::Value& value) {
              ok ? inner.resolve(value) : inner.reject(value);
              ++*answered;
            });
      }
      return dispatch_command(std::move(call));
    };
    EXPECT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
  }

  std::shared_ptr<MemoryShell::Answer> start(const std::string& address) {
    return shell->invoke("main", "open_workspace", json::Value{{"address", address}});
  }
  MemoryShell::Answer finish(const std::shared_ptr<MemoryShell::Answer>& pending) {
    shell->virtual_runtime().wait_idle();
    EXPECT_TRUE(pending->answered);
    return *pending;
  }

  ScratchFolder scratch;
  std::filesystem::path file = scratch.path() / "data" / "workspaces.json";
  std::shared_ptr<MemoryShell> shell = MemoryShell::create(scratch.path() / "data");
  platform::App app = shell->app();
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);
};

class HostileServers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(http::initialize().ok()); }
  testing::NoProxyFromEnvironment no_proxy;
};

// The server check reads at most 1 MiB and takes at most 10 seconds; whatever a server does
// beyond that ends in the check's own messages, with the list on disk as it was.
TEST_F(HostileServers, TheServerCheckEndsWithItsMessageAndKeepsTheSavedList) {
  const std::string path = "/api/auth/config";
  const struct {
    const char* name;
    std::function<std::shared_ptr<HostileCounters>(httplib::Server&)> serve;
    std::string message_after_host;  // the message, after the typed host text
    bool cut_off;                    // the server never gets to send all of it
  } cases[] = {
      {"a gibibyte of valid JSON",
       [&](httplib::Server& s) { return testing::serve_huge_body(s, path, R"({"workspaceName":")", R"("})"); },
       not_a_server, true},
      // Each byte comes well within any stall limit; only the total limit ends it, after the full
      // ten seconds.
      {"a byte a second",
       [&](httplib::Server& s) { return testing::serve_trickle(s, path, R"({"workspaceName":"Slow server"})", 1s); },
       not_a_server, true},
      {"redirects without end",
       [&](httplib::Server& s) { return testing::serve_redirect_loop(s, path, "/loop"); },
       "", false},
      {"invalid UTF-8 in the name",
       [&](httplib::Server& s) {
         return testing::serve_bytes(s, path, R"({"workspaceName":")" + std::string(testing::invalid_utf8) + R"("})");
       },
       not_a_server, false},
      {"invalid UTF-8 in a skipped key",
       [&](httplib::Server& s) {
         return testing::serve_bytes(s, path, "{\"x\xff\":1,\"workspaceName\":\"Docs\"}");
       },
       not_a_server, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    const auto counters = c.serve(server.server());
    server.start();
    const std::string expected = c.message_after_host.empty()
                                     ? "Couldn't reach " + server.host() + ". Check the address and your connection."
                                     : server.host() + c.message_after_host;
    Program program;
    // A first check brings in what the libraries set up once, so the peak below is the body's.
    (void)program.finish(program.start("127.0.0.1:" + std::to_string(testing::closed_port())));

    testing::reset_peak_memory();
    const std::int64_t before = testing::status_kib("VmHWM");
    const auto pending = program.start(server.host());
    const auto answer = program.finish(pending);
    const std::int64_t after = testing::status_kib("VmHWM");
    std::cout << c.name << ": peak resident size grew by " << after - before << " KiB; the server sent "
              << counters->sent << " bytes in " << counters->requests << " requests\n";

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, expected);
    EXPECT_EQ(testing::read_bytes(program.file), saved_list);
    EXPECT_TRUE(program.shell->memory_window("main")->state().navigations.empty());
    // curl follows ten redirects and asks no further.
    EXPECT_LE(counters->requests, 11);
    if (c.cut_off) {
      wait_for_break(*counters);
      EXPECT_TRUE(counters->broke_off);
      EXPECT_FALSE(counters->finished);
      EXPECT_LT(counters->sent, std::size_t{64} << 20);
    }
    if (peak_memory_is_meaningful) {
      EXPECT_LT(after - before, 16 * 1024);
    }
    counters->stop = true;
  }
}

// While a server drips its answer, the dispatcher has long returned and the start page's other
// calls are answered at once.
TEST_F(HostileServers, OtherCallsAreAnsweredWhileTheCheckWaitsOnADrippingServer) {
  LoopbackServer server;
  const auto counters = testing::serve_trickle(server.server(), "/api/auth/config",
                                               R"({"workspaceName":"Slow server"})", 1s);
  server.start();
  Program program;
  const auto pending = program.start(server.host());
  for (int i = 0; i < 500 && counters->sent < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(counters->sent, 2u);
  EXPECT_EQ(program.answered->load(), 0);
  const auto listing = program.shell->invoke("main", "workspaces", json::Value::object());
  ASSERT_TRUE(listing->answered);
  EXPECT_EQ(listing->value["current"]["origin"], "https://docs.example.com");
  EXPECT_EQ(program.answered->load(), 0);
  EXPECT_EQ(program.finish(pending).value, server.host() + not_a_server);
  counters->stop = true;
}

// The update check and download on a release server that misbehaves: each attempt fails, within
// the limits of the updater settings (set small here), without holding the body.
class HostileReleaseServer : public HostileServers {
 protected:
  HostileReleaseServer() {
    settings.running_version = *parse_semver("0.1.22");
    settings.limits.max_package_bytes = std::size_t{8} << 20;
    settings.limits.stall = 2s;
    settings.limits.manifest_total = 20s;
    settings.limits.package_total = 20s;
    // A bundle this process may replace itself: without one, no package would be asked for.
    settings.bundle = scratch.path() / "mivon";
    std::filesystem::create_directory(*settings.bundle);
  }

  ScratchFolder scratch;
  testing::TestCertificates certificates = testing::make_test_certificates(scratch.path(), "release");
  ScopedEnv trust{"SSL_CERT_FILE", certificates.authority.string()};
  updater::UpdaterSettings settings;
};

TEST_F(HostileReleaseServer, TheUpdateCheckFailsWithinItsLimits) {
  const std::string path = "/desktop/latest.json";
  const std::string manifest_head = R"({"version":"0.1.23","url":"https://r.test/p.tgz","signature":"S","notes":")";
  const struct {
    const char* name;
    std::function<std::shared_ptr<HostileCounters>(httplib::Server&)> serve;
    std::function<void(updater::TransferLimits&)> limits;
    bool cut_off;
  } cases[] = {
      {"a gibibyte of manifest",
       [&](httplib::Server& s) { return testing::serve_huge_body(s, path, manifest_head, R"("})"); },
       [](updater::TransferLimits&) {}, true},
      // Four bytes a second: above a stall rate of one byte a second for ever, below the
      // updater's rate at once.
      {"four bytes a second, below the stall rate",
       [&](httplib::Server& s) { return testing::serve_trickle(s, path, manifest_head + R"(slow"})", 250ms); },
       [](updater::TransferLimits&) {}, true},
      {"four bytes a second, within the stall rate but past the total",
       [&](httplib::Server& s) { return testing::serve_trickle(s, path, manifest_head + R"(slow"})", 250ms); },
       [](updater::TransferLimits& limits) {
         limits.stall_bytes_per_second = 1;
         limits.stall = 30s;
         limits.manifest_total = 3s;
       },
       true},
      {"redirects without end",
       [&](httplib::Server& s) { return testing::serve_redirect_loop(s, path, "/loop"); },
       [](updater::TransferLimits&) {}, false},
      {"invalid UTF-8 in the notes",
       [&](httplib::Server& s) {
         return testing::serve_bytes(s, path, manifest_head + std::string(testing::invalid_utf8) + R"("})");
       },
       [](updater::TransferLimits&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(certificates);
    const auto counters = c.serve(server.server());
    server.start();
    updater::UpdaterSettings limited = settings;
    c.limits(limited.limits);

    testing::reset_peak_memory();
    const std::int64_t before = testing::status_kib("VmHWM");
    const auto checked = updater::check_for_update(limited, server.origin() + path);
    const std::int64_t after = testing::status_kib("VmHWM");
    std::cout << c.name << ": peak resident size grew by " << after - before << " KiB; the server sent "
              << counters->sent << " bytes in " << counters->requests << " requests\n";

    EXPECT_FALSE(checked.ok());
    EXPECT_GE(counters->requests, 1);
    EXPECT_LE(counters->requests, 11);
    if (c.cut_off) {
      wait_for_break(*counters);
      EXPECT_TRUE(counters->broke_off);
      EXPECT_FALSE(counters->finished);
    }
    if (peak_memory_is_meaningful) {
      EXPECT_LT(after - before, 16 * 1024);
    }
    counters->stop = true;
  }
}

TEST_F(HostileReleaseServer, ThePackageDownloadFailsWithinItsLimits) {
  const std::string path = "/package.tar.gz";
  const struct {
    const char* name;
    std::function<std::shared_ptr<HostileCounters>(httplib::Server&)> serve;
    std::function<void(updater::TransferLimits&)> limits;
  } cases[] = {
      {"a gibibyte of package", [&](httplib::Server& s) { return testing::serve_huge_body(s, path, "", ""); },
       [](updater::TransferLimits&) {}},
      {"four bytes a second, below the stall rate",
       [&](httplib::Server& s) { return testing::serve_trickle(s, path, std::string(96, 'p'), 250ms); },
       [](updater::TransferLimits&) {}},
      {"four bytes a second, within the stall rate but past the total",
       [&](httplib::Server& s) { return testing::serve_trickle(s, path, std::string(96, 'p'), 250ms); },
       [](updater::TransferLimits& limits) {
         limits.stall_bytes_per_second = 1;
         limits.stall = 30s;
         limits.package_total = 3s;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(certificates);
    const auto counters = c.serve(server.server());
    server.start();
    updater::UpdaterSettings limited = settings;
    limited.public_key = "RWRtaXZvbmtleQABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
    c.limits(limited.limits);
    const auto installed =
        updater::download_and_install(limited, updater::Release{"0.1.23", "", {}, server.origin() + path, "x"});
    EXPECT_FALSE(installed.ok());
    wait_for_break(*counters);
    EXPECT_TRUE(counters->broke_off);
    EXPECT_FALSE(counters->finished);
    counters->stop = true;
  }
}

TEST(UpdaterLimits, EveryRequestHasATotalLimitAndAStallRate) {
  const updater::TransferLimits limits;
  EXPECT_EQ(limits.stall_bytes_per_second, 1024u);
  EXPECT_EQ(limits.manifest_total, 120s);
  EXPECT_EQ(limits.package_total, 7200s);
}

}  // namespace
}  // namespace mivon
