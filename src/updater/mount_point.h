#pragma once

// Whether a folder is the root of a mount. Such a folder cannot be renamed (EBUSY), so a bundle
// that is one can never be swapped for a new one.

#include <filesystem>

#include "base/result.h"

namespace mivon::updater {

// True for a volume of its own and for a bind mount, also of a folder of the same file system.
// The kernel says so itself since Linux 5.8; before that only a folder on another device than the
// folder above it is recognised, which misses a bind mount within one file system.
bool is_mount_point(const std::filesystem::path& folder);

// Fails, saying why, when `bundle` is a mount point.
Result<void> check_not_a_mount_point(const std::filesystem::path& bundle);

}  // namespace mivon::updater
