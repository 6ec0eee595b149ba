/*
 * Links the manifest check, signature verification and install over HTTPS. Every request builds a
 * fresh HTTP client from the settings, with its size and time limits, the stop token and a proxy
 * asked for that address. check_for_update fetches and reads the manifest; download_and_install
 * first repeats the installability check and parses the key, version and package address, so bad
 * input fails before any download, then fetches, verifies and hands the bytes to install_package.
 */
#include "updater/updater_service.h"

#include <variant>

#include "http/client.h"
#include "updater/minisign.h"
#include "url/url.h"

namespace mivon::updater {

namespace {

Result<std::string> fetch(const UpdaterSettings& settings, const url::Url& address,
                          const std::string& accept, std::size_t max_bytes,
                          std::chrono::seconds total, long* status) {
  http::ClientSettings client_settings;
  client_settings.user_agent = updater_user_agent();
  client_settings.total_timeout = total;
  client_settings.connect_timeout = settings.limits.connect;
  client_settings.stall_timeout = settings.limits.stall;
  client_settings.stall_bytes_per_second = settings.limits.stall_bytes_per_second;
  client_settings.max_body_bytes = max_bytes;
  client_settings.accept = accept;
  // Set on every request, so the package address, whose scheme is not checked elsewhere here, must
  // be https too.
  client_settings.https_only = true;
  client_settings.stop = settings.stop;
  // Without a proxy_for callback every request goes direct.
  if (settings.proxy_for) client_settings.proxy = settings.proxy_for(address);
  auto client = http::build_client(client_settings);
  if (!client) return Error{client.error()};
  auto outcome = http::get(*client, address);
  if (auto* failure = std::get_if<http::SendFailure>(&outcome)) return fail(failure->description);
  auto& response = std::get<http::Response>(outcome);
  // Written before the range check, so the caller sees the status even when this fails; a send
  // failure leaves it untouched.
  if (status != nullptr) *status = response.status;
  if (response.status < 200 || response.status > 299) {
    return fail("the server answered with status " + std::to_string(response.status));
  }
  return std::move(response.body);
}

constexpr char no_bundle[] = "the program does not run from a bundle of its own";

}  // namespace

std::string updater_user_agent() { return "mivon-updater/1"; }

Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings,
                                                const std::string& endpoint) {
  const auto address = url::parse(endpoint);
  if (!address) return fail("the update endpoint is not an address");
  if (address->scheme != "https") return fail("the update endpoint is not an https address");
  // Starts at 0 so that a send failure cannot read as 204.
  long status = 0;
  auto body = fetch(settings, *address, "application/json", settings.limits.max_manifest_bytes,
                    settings.limits.manifest_total, &status);
  // 204 means nothing to offer, decided before the body is looked at.
  if (status == 204) return std::optional<Release>();
  if (!body) return Error{body.error()};
  return read_manifest(*body, settings.running_version, settings.platform_keys);
}

Result<void> check_takes_updates(const UpdaterSettings& settings) {
  if (!settings.bundle) return fail(no_bundle);
  return check_bundle_installable(*settings.bundle, settings.install);
}

Result<void> check_release_installable(const UpdaterSettings& settings, const Release& release) {
  if (!settings.bundle) return fail(no_bundle);
  return check_installable(*settings.bundle, release.signature, settings.install);
}

Result<void> download_and_install(const UpdaterSettings& settings, const Release& release) {
  // Repeated here so a caller that skipped it still gets the refusal before any download.
  if (auto installable = check_release_installable(settings, release); !installable) return installable;
  const auto key = parse_public_key(settings.public_key);
  if (!key) return Error{key.error()};
  const auto version = parse_semver(release.version);
  if (!version) return Error{version.error()};
  const auto address = url::parse(release.url);
  if (!address) return fail("the package address is not an address");
  auto package = fetch(settings, *address, "application/octet-stream",
                       settings.limits.max_package_bytes, settings.limits.package_total, nullptr);
  if (!package) return Error{package.error()};
  if (auto verified = verify_package(*key, release.signature, *package, *version); !verified) {
    return verified;
  }
  // VerifiedPackage is built only after verify_package held for these very bytes and this version.
  return install_package(VerifiedPackage{*package, release.signature, *version}, *settings.bundle, settings.install);
}

}  // namespace mivon::updater
