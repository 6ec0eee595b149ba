#pragma once

// The two options a user tries first, "--help" and "--version", answered before anything starts.

#include <optional>
#include <string>
#include <vector>

namespace mivon {

// What to print when the first argument of `args` (the whole argument list, the program first) is
// "--help" or "--version"; none for anything else, which then goes on to start the program.
std::optional<std::string> info_option_text(const std::vector<std::string>& args);

}  // namespace mivon
