#pragma once

// Semantic versions (semver 2.0.0): parsing and precedence, for the program's own version and the
// versions that release manifests announce.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mivon {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers, empty when none
  std::vector<std::string> build;  // dot-separated build identifiers, empty when none

  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

std::string to_string(const SemVer& version);

// Precedence: build metadata is ignored, a pre-release sorts before its release, numeric
// identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, then the build metadata identifier by identifier under the same rules, a version
// with build metadata above the same version without: the order in which releases are newer.
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

}  // namespace mivon
