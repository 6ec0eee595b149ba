#pragma once

// The argument list a restarted copy gets: this launch's, without its custom-scheme links.

#include <string>
#include <string_view>
#include <vector>

namespace mivon::platform {

// `argv` with the program name kept and every later argument that begins with `scheme` and ":"
// (in any letter case) left out: those links were handled by this copy, and passing them on
// would replay them (another server made current, a sign-in code used twice).
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv,
                                           std::string_view scheme);

}  // namespace mivon::platform
