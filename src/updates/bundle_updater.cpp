/*
 * Adapts the updater service to the platform layer: builds UpdaterSettings from the application
 * context and the running executable, converts between updater::Release and
 * platform::UpdateRelease, and reports at most once why the program will not update itself.
 */
#include "updates/bundle_updater.h"

#include "updater/platform_key.h"

namespace mivon {

updater::UpdaterSettings updater_settings(const config::AppContext& context,
                                          const std::filesystem::path& executable) {
  updater::UpdaterSettings settings;
  settings.running_version = context.package.version;
  // The key is taken only from an updater entry that is an object whose pubkey is a string;
  // otherwise public_key stays empty.
  if (const auto service = context.config.services.find("updater");
      service != context.config.services.end() && service->is_object()) {
    if (const auto key = service->find("pubkey"); key != service->end() && key->is_string()) {
      settings.public_key = key->get<std::string>();
    }
  }
  settings.platform_keys = updater::platform_keys(updater::this_build_platform());
  // The most specific key, os-arch-kind, is the one install writes and find_bundle expects in the
  // marker.
  settings.install.platform_key = settings.platform_keys.front();
  // None when the executable is not inside a bundle of its own.
  settings.bundle = updater::find_bundle(executable, settings.install.platform_key);
  return settings;
}

updater::InstallTrust install_trust(const config::AppContext& context) {
  // The running executable's path on Linux; find_bundle resolves it to the real file.
  const auto settings = updater_settings(context, "/proc/self/exe");
  return {settings.public_key, settings.running_version, settings.install.platform_key};
}

BundleUpdater::BundleUpdater(const config::AppContext& context, platform::ProxyResolver& proxies)
    : BundleUpdater(updater_settings(context, "/proc/self/exe"), proxies) {}

void BundleUpdater::say_why_not(const std::string& reason) {
  // Every hour the same reason: once is enough for whoever wonders why the program stays old.
  if (!said_why_not_.exchange(true)) diagnostics_ << ("Mivon will not update itself: " + reason + "\n") << std::flush;
}

bool BundleUpdater::takes_updates() {
  const auto takes = updater::check_takes_updates(settings_);
  // Running from no bundle at all stays silent; only a bundle that cannot take updates is
  // reported.
  if (!takes && settings_.bundle) say_why_not(takes.error());
  return takes.ok();
}

Result<std::optional<platform::UpdateRelease>> BundleUpdater::check(const std::string& endpoint) {
  auto release = updater::check_for_update(settings_, endpoint);
  if (!release) return Error{release.error()};
  if (!*release) return std::optional<platform::UpdateRelease>();
  updater::Release& r = **release;
  return std::optional<platform::UpdateRelease>(platform::UpdateRelease{
      std::move(r.version), std::move(r.notes), std::move(r.pub_date), std::move(r.url),
      std::move(r.signature)});
}

Result<void> BundleUpdater::download_and_install(const platform::UpdateRelease& release) {
  // Copies the platform release field by field into the updater's, in the same order.
  const updater::Release offered{release.version, release.notes, release.pub_date, release.url, release.signature};
  // Checked here too so the reason reaches diagnostics; updater::download_and_install checks again
  // itself.
  if (auto installable = updater::check_release_installable(settings_, offered); !installable) {
    say_why_not(installable.error());
    return installable;
  }
  return updater::download_and_install(settings_, offered);
}

}  // namespace mivon
