#pragma once

// The update task: checks the hosted release manifest about 2 seconds after start and then an
// hour after each attempt, installs a newer release at once, and from then on only announces it.
// An install that can never take an update asks nothing at all.

#include <optional>
#include <string>

#include "config/configuration.h"
#include "platform/app.h"

namespace mivon {

inline constexpr char update_installed_event[] = "update-installed";

// The release manifest's address on the cloud workspace's origin; none without a cloud
// workspace or with an origin that is neither http nor https.
std::optional<std::string> update_endpoint(const config::Configuration& config);

// The task's body, on a worker of the app's runtime. Runs until the runtime shuts down, unless the
// updater takes no updates in this run: then it ends at once, without a request or a timer.
void run_update_loop(platform::App app);

// Ends this process and starts the bundle on disk again; never returns. Main thread.
[[noreturn]] void restart_to_update(const platform::App& app);

}  // namespace mivon
