#pragma once

// The server check's answer: the display name that a documentation server reports.

#include <string>
#include <string_view>

#include "base/result.h"

namespace mivon {

struct AuthConfig {
  std::string workspace_name;  // taken as sent: not trimmed, may be empty
  bool operator==(const AuthConfig&) const = default;
};

// One JSON value with nothing but white space around it: an object holding the string
// `workspaceName` (other keys skipped with their values, a repeated `workspaceName` refused), or
// an array of exactly one string.
Result<AuthConfig> read_auth_config(std::string_view body);

}  // namespace mivon
