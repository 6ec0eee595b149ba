#pragma once

// The updater service that the shells offer the program: the updater over the bundle this
// program runs from (none from the build tree or a shared prefix, which take no update).

#include <atomic>
#include <iostream>
#include <stop_token>

#include "config/app_context.h"
#include "platform/services.h"
#include "updater/install_mode.h"
#include "updater/updater_service.h"

namespace mivon {

// The compiled-in public key and version, this build's platform keys, and the bundle that holds
// `executable`.
updater::UpdaterSettings updater_settings(const config::AppContext& context,
                                          const std::filesystem::path& executable);

// What the install mode trusts: the same compiled-in key, version and platform key.
updater::InstallTrust install_trust(const config::AppContext& context);

// Any thread; both operations block, so workers only. Each request goes through the proxy that
// `proxies` names for its address; the resolver must outlive the updater. Why the bundle or a
// release cannot install here (see updater::check_takes_updates and
// updater::check_release_installable) goes to `diagnostics`, once in the updater's life, and no
// package is downloaded. A program that runs from no bundle says nothing: it does not update
// itself, by design.
class BundleUpdater : public platform::UpdaterService {
 public:
  BundleUpdater(updater::UpdaterSettings settings, platform::ProxyResolver& proxies,
                std::ostream& diagnostics = std::cerr)
      : settings_(std::move(settings)), diagnostics_(diagnostics) {
    settings_.stop = stop_.get_token();
    settings_.proxy_for = [&proxies](const url::Url& address) {
      return platform::proxy_or_direct(proxies, address);
    };
  }
  // For the running program, found through /proc/self/exe.
  BundleUpdater(const config::AppContext& context, platform::ProxyResolver& proxies);

  bool takes_updates() override;
  Result<std::optional<platform::UpdateRelease>> check(const std::string& endpoint) override;
  Result<void> download_and_install(const platform::UpdateRelease& release) override;

  // Ends the transfer in flight and fails every later one; before the worker pool is waited for
  // at shutdown, which would otherwise wait on a silent server for up to a minute. Any thread.
  void stop() { stop_.request_stop(); }

  // The bundle the program runs from, as found when the updater was made; none from a build tree.
  const std::optional<std::filesystem::path>& bundle() const { return settings_.bundle; }

 private:
  void say_why_not(const std::string& reason);

  std::stop_source stop_;
  updater::UpdaterSettings settings_;
  std::ostream& diagnostics_;
  std::atomic<bool> said_why_not_{false};
};

}  // namespace mivon
