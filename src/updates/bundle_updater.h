#pragma once

// The updater service that the shells offer the program: the updater over the bundle this
// program runs from (none from the build tree, where installs fail quietly).

#include "config/app_context.h"
#include "platform/services.h"
#include "updater/updater_service.h"

namespace mivon {

// The compiled-in public key and version, this build's platform keys, and the bundle that holds
// `executable`.
updater::UpdaterSettings updater_settings(const config::AppContext& context,
                                          const std::filesystem::path& executable);

// Any thread; both operations block, so workers only.
class BundleUpdater : public platform::UpdaterService {
 public:
  explicit BundleUpdater(updater::UpdaterSettings settings) : settings_(std::move(settings)) {}
  // For the running program, found through /proc/self/exe.
  explicit BundleUpdater(const config::AppContext& context);

  Result<std::optional<platform::UpdateRelease>> check(const std::string& endpoint) override;
  Result<void> download_and_install(const platform::UpdateRelease& release) override;

 private:
  updater::UpdaterSettings settings_;
};

}  // namespace mivon
