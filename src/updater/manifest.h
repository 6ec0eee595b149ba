#pragma once

// The release manifest: which release is offered, for which platform, and whether it is newer
// than the running version.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updater/semver.h"

namespace mivon::updater {

struct Release {
  std::string version;  // normalised, never with a leading "v"
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// Whether `text` is a date-time in RFC 3339 form ("2026-12-17T08:00:00Z", with optional
// fractional seconds and a numeric offset).
bool is_rfc3339(std::string_view text);

// Reads a manifest. None when its release is not newer than `running` (build metadata counts);
// a failure when it is not a valid manifest or offers a newer release for none of `keys`, which
// are tried in order when the manifest lists platforms.
Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& running,
                                             std::span<const std::string> keys);

}  // namespace mivon::updater
