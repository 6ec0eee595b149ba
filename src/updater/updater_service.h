#pragma once

// The updater service: checks a release manifest over HTTPS, then downloads a release's package
// into memory, verifies its signature and installs it over the bundle.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/semver.h"
#include "url/url.h"

namespace mivon::updater {

// So that one stuck or hostile server cannot hold up the update task for the rest of the run or
// fill memory.
struct TransferLimits {
  std::size_t max_manifest_bytes = std::size_t{1} << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  std::chrono::seconds stall{60};
  // Below this rate for the stall time is a stall too.
  std::size_t stall_bytes_per_second = 1024;
  std::chrono::seconds connect{30};
  // The whole of each request; a server can stay just above the stall rate for days otherwise.
  std::chrono::seconds manifest_total{120};
  std::chrono::seconds package_total{7200};
};

struct UpdaterSettings {
  SemVer running_version;
  // The public key as the compiled-in settings hold it (see parse_public_key).
  std::string public_key;
  std::vector<std::string> platform_keys;
  // The bundle to replace; none when the program does not run from one.
  std::optional<std::filesystem::path> bundle;
  InstallOptions install;
  TransferLimits limits;
  // Ends a check or download in flight within about a second, as a failure (at shutdown).
  std::stop_token stop;
  // The proxy for a request's address (see http::ClientSettings::proxy), asked afresh for every
  // request, since the package may live elsewhere than the manifest; none goes direct. Called on
  // the worker that makes the request.
  std::function<std::string(const url::Url& address)> proxy_for;
};

// The service's own User-Agent, not the program's.
std::string updater_user_agent();

// A newer release for one of the platform keys, none for status 204 or nothing newer, or a
// failure. An endpoint whose scheme is not exactly "https" is refused before any request. Blocks:
// workers only.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings,
                                                const std::string& endpoint);

// Why no release can install over the settings' bundle in this run (see
// check_bundle_installable), or that there is no bundle of its own (a build tree, a prefix
// shared with other programs, a distribution's package).
Result<void> check_takes_updates(const UpdaterSettings& settings);

// Why the release cannot install over the settings' bundle, asked before its package is
// downloaded: there is no bundle of its own (a build tree, a prefix shared with other programs),
// or only the install mode could replace it and would refuse (see check_installable). None when
// it can.
Result<void> check_release_installable(const UpdaterSettings& settings, const Release& release);

// Once check_release_installable holds, fetches the package whole into memory, verifies it
// against the key and the release's version, and installs it. Blocks: workers only.
Result<void> download_and_install(const UpdaterSettings& settings, const Release& release);

}  // namespace mivon::updater
