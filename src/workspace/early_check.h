#pragma once

// The server check of the saved current workspace, made at set-up so that it runs while the main
// window's web process starts. The start page's first open_workspace for that same address takes
// its outcome instead of asking the server again: the server still sees one check per start.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/app.h"
#include "runtime/runtime.h"
#include "state/settings.h"

namespace mivon {

// An outcome this old (counted from the check's start) is stale: the page checks afresh.
inline constexpr runtime::Uptime early_check_lifetime = std::chrono::seconds(5);

// Registered by start_early_check; one per run.
struct EarlyCheck {
  std::mutex mutex;
  std::condition_variable finished;
  std::string address;
  runtime::Uptime started_at{};
  bool taken = false;
  std::optional<Result<Workspace>> outcome;  // none while the request is under way
};

// Checks `address` (as the start page will pass it) on a worker. Only the check: nothing is
// saved, granted or navigated unless the page asks.
void start_early_check(const platform::App& app, const std::string& address);

// The early check's outcome when it is for exactly `address`, not taken yet and not stale,
// waiting for it while the request is under way; none otherwise. Hands it out once.
std::optional<Result<Workspace>> take_early_check(const platform::App& app,
                                                  const std::string& address);

}  // namespace mivon
