#pragma once

// Installing a verified package over the bundle: unpacking into a fresh folder on the bundle's
// file system, checking that the result is a bundle of this build's platform, and swapping it in
// so that the old bundle is either whole in place or replaced, never half-written.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mivon::updater {

// Unpacks a gzip-compressed tar archive into `into` (an existing, empty folder), dropping the
// first component of every entry path. Refuses absolute paths, ".." components, links that
// lead out of the folder, hard links, and anything but folders, regular files and symbolic links;
// no entry is ever written through a symbolic link. Permissions keep only the rwx bits.
Result<void> unpack_package(std::string_view archive, const std::filesystem::path& into);

// One step of the swap: renames `from` to `to`, or exchanges the two when `exchange` is set.
// Answers 0 or the error number.
using RenameStep =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to, bool exchange)>;

// The system's renames (renameat2 with RENAME_EXCHANGE for an exchange).
int system_rename(const std::filesystem::path& from, const std::filesystem::path& to, bool exchange);

struct InstallOptions {
  // The platform key the unpacked bundle's marker must name.
  std::string platform_key;
  // The program that runs a command with administrator rights, with its leading arguments.
  std::vector<std::string> privileged_runner{"pkexec"};
  // The shell that runs the fixed exchange script under the runner.
  std::string shell = "/bin/sh";
  // Go straight to the privileged exchange, as a refused rename would.
  bool privileged_only = false;
  // The renames that make the swap; a test puts failures in their place.
  RenameStep rename = system_rename;
};

// Unpacks `archive` next to `bundle`, checks it, swaps it in, deletes the old bundle and touches
// the new one. On failure the old bundle stays in place.
Result<void> install_package(std::string_view archive, const std::filesystem::path& bundle,
                             const InstallOptions& options);

}  // namespace mivon::updater
