// Figures, not checks: how long the main thread is held and how much memory the program keeps
// while pages post large bodies to the command bridge. Off in the suite; run by
// measure_bridge.sh, which prints the figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "integration/harness.h"
#include "windows/app_windows.h"
#include "workspace/grants.h"

namespace mivon::integration {
namespace {

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Asks the main thread to run nothing, again and again, and keeps the longest wait.
class MainThreadProbe {
 public:
  MainThreadProbe() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto start = std::chrono::steady_clock::now();
        the_app->main_thread().run_and_wait([] {});
        const auto waited = std::chrono::steady_clock::now() - start;
        const auto ms = std::chrono::duration<double, std::milli>(waited).count();
        longest_ms_ = std::max(longest_ms_.load(), ms);
        if (ms > 50) held_ms_ = held_ms_.load() + ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~MainThreadProbe() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double longest_ms() const { return longest_ms_; }
  double held_ms() const { return held_ms_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_ms_{0};
  std::atomic<double> held_ms_{0};
  std::thread thread_;
};

struct LoadCase {
  const char* name;
  bool granted;
};

class BridgeLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BridgeLoad, DISABLED_EightBodiesOf100MiB) {
  const platform::Window main = get_main_window(the_app);
  ASSERT_NE(main, nullptr);
  PageServer server;
  if (GetParam().granted) {
    ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  }
  open(main, server.page("/blank.html"));

  const double rss_before = status_mib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  MainThreadProbe probe;
  const auto answers = platform::gtk::evaluate_and_wait(
      main,
      "const pad = 'x'.repeat(100 * 1024 * 1024);"
      "const answers = [];"
      "for (let i = 0; i < 8; ++i) {"
      "  try { await window.__mivonBridge.invoke('set_unread_count', {count: 1, pad}); answers.push('ok'); }"
      "  catch (e) { answers.push(String(e)); }"
      "}"
      "return answers;",
      std::chrono::minutes(5));
  probe.finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(answers.ok()) << answers.error();
  // Let the engine drop what it held for the requests before memory is read again.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf(
      "[ figures  ] %s page, 8 calls of 100 MiB: %.1f s in all; main thread held at most %.0f ms "
      "at a time, %.0f ms in all (waits over 50 ms); program RSS %.0f MiB before, %.0f MiB after "
      "(peak %.0f MiB); first answer: %s\n",
      GetParam().name, seconds, probe.longest_ms(), probe.held_ms(), rss_before,
      status_mib("VmRSS"), status_mib("VmHWM"), (*answers)[0].dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(Pages, BridgeLoad,
                         ::testing::Values(LoadCase{"ungranted", false}, LoadCase{"granted", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace mivon::integration
