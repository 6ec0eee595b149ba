#pragma once

// The names inside a release package: where an entry lands below the new bundle, and whether a
// symbolic link's target, read as written, stays inside it.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mivon::updater {

// The entry's path below the top folder, one component each, with the top folder itself, empty
// and "." components dropped; empty for the top folder. Absolute paths and ".." components fail.
Result<std::vector<std::string>> entry_components(std::string_view path);

// Whether a link at `entry` (components as entry_components gives them) with `target` stays
// inside the folder, read as written.
bool link_stays_inside(const std::vector<std::string>& entry, std::string_view target);

}  // namespace mivon::updater
