// The update task on the in-memory shell's virtual clock: when it asks, what it announces, and
// that a stuck server costs one attempt only.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "http/client.h"
#include "support/loopback_proxy.h"
#include "support/loopback_servers.h"
#include "support/memory_shell.h"
#include "unit/updater/release_tools.h"
#include "updates/bundle_updater.h"
#include "updates/update_task.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;
using testing::MemoryShell;

// Answers checks as the test says and notes the virtual time of each call.
class ScriptedUpdater : public platform::UpdaterService {
 public:
  explicit ScriptedUpdater(runtime::Runtime& clock) : clock_(clock) {}

  bool takes_updates() override { return takes; }
  Result<std::optional<platform::UpdateRelease>> check(const std::string& endpoint) override {
    const std::lock_guard lock(mutex);
    checks.push_back(clock_.now());
    endpoints.push_back(endpoint);
    if (!offer) return fail("no manifest");
    return std::optional<platform::UpdateRelease>(platform::UpdateRelease{*offer, "", {}, "", ""});
  }
  Result<void> download_and_install(const platform::UpdateRelease& release) override {
    const std::lock_guard lock(mutex);
    installs.push_back(release.version);
    return install_fails ? fail("refused") : success();
  }

  std::mutex mutex;
  std::vector<runtime::Uptime> checks;
  std::vector<std::string> endpoints;
  std::vector<std::string> installs;
  std::optional<std::string> offer;
  bool install_fails = false;
  bool takes = true;

 private:
  runtime::Runtime& clock_;
};

// A bundle that this process may replace itself, so that a package is downloaded.
void give_bundle(updater::UpdaterSettings& settings, const std::filesystem::path& folder) {
  settings.install.platform_key = "linux-x86_64-tar";
  testing::write_bundle(folder, settings.install.platform_key, "0.1.22");
  settings.bundle = folder;
}

class UpdateTask : public ::testing::Test {
 protected:
  void SetUp() override {
    shell->configuration().hosted_app_address = "https://app.mivon.test/";
    shell->memory_updater().set_service(updater);
    app.spawn([app = app] { run_update_loop(app); });
  }
  void TearDown() override { shell->virtual_runtime().shutdown(); }

  std::size_t events() const {
    std::size_t count = 0;
    for (const auto& e : shell->emitted()) {
      if (e.event == update_installed_event) {
        EXPECT_EQ(e.payload, json::Value("0.1.23"));
        EXPECT_FALSE(e.target.has_value());
        ++count;
      }
    }
    return count;
  }

  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
  platform::App app = shell->app();
  std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>(shell->virtual_runtime());
};

TEST_F(UpdateTask, FirstAttemptAfterTwoSecondsThenHourlyAfterFailures) {
  auto& clock = shell->virtual_runtime();
  clock.advance(1999ms);
  EXPECT_TRUE(updater->checks.empty());
  clock.advance(1ms);
  ASSERT_EQ(updater->checks, (std::vector<runtime::Uptime>{2s}));
  EXPECT_EQ(updater->endpoints.front(), "https://app.mivon.test/desktop/latest.json");
  clock.advance(3599s);
  EXPECT_EQ(updater->checks.size(), 1u);
  clock.advance(1s);
  clock.advance(3600s);
  EXPECT_EQ(updater->checks, (std::vector<runtime::Uptime>{2s, 3602s, 7202s}));
  EXPECT_EQ(events(), 0u);
}

TEST_F(UpdateTask, AFailedInstallAnnouncesNothingAndTriesAgainInAnHour) {
  updater->offer = "0.1.23";
  updater->install_fails = true;
  auto& clock = shell->virtual_runtime();
  clock.advance(2s);
  clock.advance(3600s);
  EXPECT_EQ(updater->installs.size(), 2u);
  EXPECT_EQ(events(), 0u);
}

TEST_F(UpdateTask, AfterOneInstallAnnouncesAtOnceAndHourlyWithoutAsking) {
  auto& clock = shell->virtual_runtime();
  clock.advance(2s);
  updater->offer = "0.1.23";
  clock.advance(3600s);
  EXPECT_EQ(updater->installs, (std::vector<std::string>{"0.1.23"}));
  EXPECT_EQ(events(), 1u);
  updater->offer = "0.1.24";
  clock.advance(3599s);
  EXPECT_EQ(events(), 1u);
  clock.advance(1s);
  EXPECT_EQ(events(), 2u);
  clock.advance(7200s);
  EXPECT_EQ(events(), 4u);
  EXPECT_EQ(updater->checks.size(), 2u);
  EXPECT_EQ(updater->installs.size(), 1u);
}

// An install that can never take an update: the task asks nothing and leaves no timer behind.
TEST(UpdateTaskWithoutUpdates, AsksNothingAndWaitsForNothing) {
  const auto shell = MemoryShell::create();
  shell->configuration().hosted_app_address = "https://app.mivon.test/";
  const auto updater = std::make_shared<ScriptedUpdater>(shell->virtual_runtime());
  updater->takes = false;
  updater->offer = "0.1.23";
  shell->memory_updater().set_service(updater);
  const platform::App app = shell->app();
  app.spawn([app] { run_update_loop(app); });
  shell->virtual_runtime().wait_idle();
  EXPECT_EQ(shell->virtual_runtime().sleeping_count(), 0u);
  shell->virtual_runtime().advance(2s + 3 * 3600s);
  shell->virtual_runtime().shutdown();
  EXPECT_TRUE(updater->checks.empty());
  EXPECT_TRUE(updater->installs.empty());
}

struct EndpointCase {
  const char* hosted;
  std::optional<std::string> endpoint;
};

TEST(UpdateEndpoint, FromTheCloudOrigin) {
  const EndpointCase cases[] = {
      {"https://app.mivon.test/", "https://app.mivon.test/desktop/latest.json"},
      {"https://app.mivon.test:8443/some/page?x=1#y", "https://app.mivon.test:8443/desktop/latest.json"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/desktop/latest.json"},
      {"", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    config::Configuration config;
    config.hosted_app_address = c.hosted;
    EXPECT_EQ(update_endpoint(config), c.endpoint) << c.hosted;
  }
}

// A cloud origin over http: the service refuses the endpoint in every attempt, and the server
// never sees a request.
TEST(UpdateTaskWithTheRealService, AnHttpOriginIsNeverRequested) {
  (void)http::initialize();
  testing::NoProxyFromEnvironment no_proxy;
  testing::LoopbackServer server;
  std::atomic<int> requests{0};
  server.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("{}", "application/json");
  });
  server.start();
  while (!server.server().is_running()) std::this_thread::sleep_for(1ms);

  auto shell = MemoryShell::create();
  shell->configuration().hosted_app_address = server.origin() + "/";
  updater::UpdaterSettings settings;
  settings.running_version = *parse_semver("0.1.22");
  shell->memory_updater().set_service(std::make_shared<BundleUpdater>(settings, shell->memory_proxies()));
  const platform::App app = shell->app();
  app.spawn([app] { run_update_loop(app); });
  shell->virtual_runtime().advance(2s + 3 * 3600s);
  shell->virtual_runtime().shutdown();
  EXPECT_EQ(requests.load(), 0);
}

// An HTTPS release server on loopback whose manifest offers 0.1.23 with a package on the same
// server, which each test serves as it needs; and the update task of an in-memory shell asking it.
struct ReleaseOnLoopback {
  ReleaseOnLoopback() {
    (void)http::initialize();
    server.server().Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      ++manifests;
      response.set_content(R"({"version": "0.1.23", "url": ")" + server.origin() +
                               R"(/package.tar.gz", "signature": "x"})",
                           "application/json");
    });
  }

  std::shared_ptr<MemoryShell> start_task(updater::UpdaterSettings settings, std::ostream& diagnostics = std::cerr) {
    auto shell = MemoryShell::create();
    shell->configuration().hosted_app_address = server.origin() + "/";
    settings.running_version = *parse_semver("0.1.22");
    shell->memory_updater().set_service(
        std::make_shared<BundleUpdater>(std::move(settings), shell->memory_proxies(), diagnostics));
    const platform::App app = shell->app();
    app.spawn([app] { run_update_loop(app); });
    return shell;
  }

  testing::NoProxyFromEnvironment no_proxy;
  testing::ScratchFolder scratch;
  testing::TestCertificates certificates = testing::make_test_certificates(scratch.path(), "release");
  testing::ScopedEnv trust{"SSL_CERT_FILE", certificates.authority.string()};
  testing::LoopbackServer server{certificates};
  std::atomic<int> manifests{0}, packages{0};
};

// Installs that can never take an update, offered a newer release at every attempt: no request
// at all, no timer, and the reason said once where a bundle of its own stays old.
struct NoUpdateCase {
  const char* name;
  std::function<void(updater::UpdaterSettings&, const std::filesystem::path& scratch)> arrange;
  const char* says;
};

class NeverUpdated : public ::testing::TestWithParam<NoUpdateCase> {};

TEST_P(NeverUpdated, AsksTheReleaseServerNothing) {
  const NoUpdateCase& c = GetParam();
  ReleaseOnLoopback release;
  release.server.server().Get("/package.tar.gz", [&](const httplib::Request&, httplib::Response& response) {
    ++release.packages;
    response.set_content("a package", "application/octet-stream");
  });
  release.server.start();
  updater::UpdaterSettings settings;
  c.arrange(settings, release.scratch.path());
  std::ostringstream diagnostics;
  const auto shell = release.start_task(settings, diagnostics);
  shell->virtual_runtime().wait_idle();
  EXPECT_EQ(shell->virtual_runtime().sleeping_count(), 0u);
  shell->virtual_runtime().advance(2s + 2 * 3600s);
  shell->virtual_runtime().shutdown();
  EXPECT_EQ(release.manifests.load(), 0);
  EXPECT_EQ(release.packages.load(), 0);
  const std::string said = diagnostics.str();
  EXPECT_EQ(said.substr(0, std::string_view(c.says).size()), c.says);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), *c.says != '\0' ? 1 : 0) << said;
  EXPECT_TRUE(shell->emitted().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeverUpdated,
    ::testing::Values(
        // A distribution's package, a build tree, a prefix shared with other programs: updates are
        // not the program's business there.
        NoUpdateCase{"no_bundle_of_its_own", [](updater::UpdaterSettings&, const std::filesystem::path&) {}, ""},
        // A bundle only an administrator could replace, on a system without the program that asks one.
        NoUpdateCase{"no_one_to_ask_an_administrator",
                     [](updater::UpdaterSettings& settings, const std::filesystem::path& scratch) {
                       give_bundle(settings, scratch / "mivon");
                       settings.install.privileged_only = true;
                       settings.install.privileged_runner = {(scratch / "no-pkexec").string()};
                     },
                     "Mivon will not update itself: there is no "}),
    [](const ::testing::TestParamInfo<NoUpdateCase>& param_info) { return std::string(param_info.param.name); });

// At quit the shell stops the service before it waits for the workers: a check waiting on a
// server that never answers the TLS handshake ends soon, under the real limits (30 s to
// connect, 60 s of stall), and later checks fail at once.
TEST(UpdateTaskWithTheRealService, StoppingTheServiceEndsACheckInFlight) {
  (void)http::initialize();
  testing::NoProxyFromEnvironment no_proxy;
  testing::SilentListener silent;
  updater::UpdaterSettings settings;
  settings.running_version = *parse_semver("0.1.22");
  testing::MemoryProxyResolver proxies;
  BundleUpdater updater(settings, proxies);
  const std::string endpoint = "https://" + silent.host() + "/desktop/latest.json";

  std::atomic<bool> ended{false};
  Result<std::optional<platform::UpdateRelease>> checked = fail("not run");
  std::thread worker([&] {
    checked = updater.check(endpoint);
    ended = true;
  });
  while (!silent.has_connection()) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ended.load()) << "the check must still be waiting";
  const auto stopped_at = std::chrono::steady_clock::now();
  updater.stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 20s);
  EXPECT_FALSE(checked.ok());

  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(updater.check(endpoint).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - again, 20s);
}

// Each request of the service asks the desktop's resolver about its own address: the manifest
// and the package, on hosts that only the proxy knows, arrive through CONNECT tunnels.
TEST(UpdateTaskWithTheRealService, RequestsGoThroughTheProxyTheDesktopNames) {
  (void)http::initialize();
  testing::NoProxyFromEnvironment no_proxy;
  testing::ScratchFolder scratch;
  const auto certificates = testing::make_test_certificates(
      scratch.path(), "release", {"releases.example.test", "downloads.example.test"});
  testing::ScopedEnv trust("SSL_CERT_FILE", certificates.authority.string());
  testing::LoopbackServer server(certificates);
  std::atomic<int> packages{0};
  server.server().Get("/desktop/latest.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version": "0.1.23", "url": "https://downloads.example.test/package.tar.gz",)"
                         R"( "signature": "x"})",
                         "application/json");
  });
  server.server().Get("/package.tar.gz", [&](const httplib::Request&, httplib::Response& response) {
    ++packages;
    response.set_content("not a package", "application/octet-stream");
  });
  server.start();
  testing::LoopbackProxy proxy({{"releases.example.test:443", server.port()},
                                {"downloads.example.test:443", server.port()}});
  testing::MemoryProxyResolver proxies;
  proxies.set_answer(proxy.address());
  updater::UpdaterSettings settings;
  settings.running_version = *parse_semver("0.1.22");
  settings.public_key = testing::make_minisign_key(scratch.path(), "publisher").setting();
  give_bundle(settings, scratch.path() / "mivon");
  BundleUpdater updater(settings, proxies);

  const auto offered = updater.check("https://releases.example.test/desktop/latest.json");
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.1.23");
  // Fetched, then refused: "x" is no signature.
  EXPECT_FALSE(updater.download_and_install(**offered).ok());
  EXPECT_EQ(packages.load(), 1);
  EXPECT_EQ(proxies.asked(), (std::vector<std::string>{"https://releases.example.test/desktop/latest.json",
                                                       "https://downloads.example.test/package.tar.gz"}));
  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{"CONNECT releases.example.test:443",
                                                        "CONNECT downloads.example.test:443"}));
}

// A server that stops sending holds one attempt until the stall limit; the next attempt still
// comes an hour later.
TEST(UpdateTaskWithTheRealService, AStalledDownloadCostsOneAttempt) {
  ReleaseOnLoopback release;
  std::atomic<bool> done{false};
  release.server.server().Get("/package.tar.gz", [&](const httplib::Request&, httplib::Response& response) {
    ++release.packages;
    response.set_content_provider(1000, "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) return sink.write("abc", 3);
                                    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(50ms);
                                    return false;
                                  });
  });
  release.server.start();

  updater::UpdaterSettings settings;
  settings.public_key = testing::make_minisign_key(release.scratch.path(), "publisher").setting();
  settings.limits.stall = 1s;
  give_bundle(settings, release.scratch.path() / "mivon");
  const auto shell = release.start_task(settings);
  shell->virtual_runtime().advance(2s);
  EXPECT_EQ(release.manifests.load(), 1);
  EXPECT_EQ(release.packages.load(), 1);
  shell->virtual_runtime().advance(3600s);
  EXPECT_EQ(release.manifests.load(), 2);
  EXPECT_EQ(release.packages.load(), 2);
  done = true;
  shell->virtual_runtime().shutdown();
  EXPECT_TRUE(shell->emitted().empty());
}

}  // namespace
}  // namespace mivon
