#pragma once

// The server check's answer: the display name that a documentation server reports.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mivon {

// Team names run to a few dozen characters; this is several times the longest anyone would type,
// and small enough that the eight names of the saved list stay within 12 KiB even with every
// character escaped. A server may answer a name of up to the check's whole mebibyte, which saved
// as it came outgrew what the list's reader accepts. Counted in code points: grapheme clusters
// would bound nothing, as one of them can hold any number of combining marks.
inline constexpr std::size_t max_workspace_name_characters = 256;

struct AuthConfig {
  // Taken as sent (not trimmed, may be empty) up to `max_workspace_name_characters`; a longer
  // name is cut there, between two characters, so that the server still opens.
  std::string workspace_name;
  bool operator==(const AuthConfig&) const = default;
};

// One JSON value with nothing but white space around it: an object holding the string
// `workspaceName` (other keys skipped with their values, a repeated `workspaceName` refused), or
// an array of exactly one string.
Result<AuthConfig> read_auth_config(std::string_view body);

}  // namespace mivon
