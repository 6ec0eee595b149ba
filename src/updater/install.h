#pragma once

// Installing a verified package over the bundle: unpacking into a fresh folder, checking that the
// result is a bundle of this build's platform, and swapping it in so that the old bundle is either
// whole in place or replaced, never half-written. A bundle that the user may not replace is left
// to the installed program's install mode, run as root (see install_mode.h).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "updater/semver.h"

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

// How a swap ended when it did not fail: done, or refused for lack of permission before anything
// moved.
enum class Swapped { yes, refused };

// A fresh folder in which a new bundle is unpacked and checked, and which takes the old bundle in
// a swap; it goes with what it holds, but for an old bundle that could not be put back.
class WorkingFolder {
 public:
  // Creates it in `folder`; `error` takes the error number when that fails.
  static std::optional<WorkingFolder> create(const std::filesystem::path& folder, int& error);
  WorkingFolder(WorkingFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), keep_old_(other.keep_old_) {}
  WorkingFolder& operator=(WorkingFolder&&) = delete;
  ~WorkingFolder();

  const std::filesystem::path& path() const { return path_; }

  // Where the new bundle is unpacked.
  std::filesystem::path fresh() const { return path_ / "bundle"; }

  // Unpacks the package into the new bundle's folder and checks that it is a bundle for `key`.
  Result<void> unpack(std::string_view bytes, const std::string& key) const;

  // Puts the new bundle in the place of `bundle` in one exchange, or where the file system cannot
  // exchange, moves the old bundle into this folder, the new one in, and the old one back if that
  // fails. When even that fails, the old bundle stays here, where the error says.
  Result<Swapped> swap_in(const std::filesystem::path& bundle, const RenameStep& rename);

 private:
  explicit WorkingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool keep_old_ = false;
};

struct InstallOptions {
  // The platform key the unpacked bundle's marker must name.
  std::string platform_key;
  // The program that runs a command as root once an administrator allows it, with its leading
  // arguments; started by this path, never looked up. Where it is missing, an install that needs
  // it is refused before anything is downloaded.
  std::vector<std::string> privileged_runner{"/usr/bin/pkexec"};
  // Go straight to the privileged step, as a refused rename would.
  bool privileged_only = false;
  // The renames that make the swap; a test puts failures in their place.
  RenameStep rename = system_rename;
};

// A package whose signature held, with what the privileged step needs to check it again itself.
struct VerifiedPackage {
  std::string_view bytes;
  // The signature as the release manifest carries it (base64 of the signature file's text).
  std::string_view signature;
  SemVer version;
};

// Whether this process may itself move `bundle` out of its folder and another folder into its
// place: it may write both (moving a folder elsewhere rewrites its ".."), and where the folder
// above is sticky, it owns one of the two or is root.
bool can_replace_itself(const std::filesystem::path& bundle);

// Why no update, of any release, can install over `bundle` in this run: it is a mount point, or
// this process may not replace it itself and the privileged step cannot either (no runner to ask
// an administrator with, or a place the install mode refuses, see check_install_mode_bundle).
// Each of these stays as it is until someone changes the install, so the answer holds for the run.
Result<void> check_bundle_installable(const std::filesystem::path& bundle, const InstallOptions& options);

// Why an update of `bundle`, with a package signed as `signature` (as the manifest carries it),
// cannot install, asked before anything is downloaded: check_bundle_installable, and where only
// the install mode can take the install, its demands of the request (check_install_mode_request).
// No one is asked for a password, nor a package fetched, for an install that would be refused.
Result<void> check_installable(const std::filesystem::path& bundle, std::string_view signature,
                               const InstallOptions& options);

// Unpacks the package where the user can write, checks it, swaps it in, deletes the old bundle and
// touches the new one. When the swap is refused for lack of permission, the bundle's own program
// does all of that again as root, through the runner, from the package's bytes alone, once the
// install mode's own checks of the install hold. On failure the old bundle stays in place.
Result<void> install_package(const VerifiedPackage& package, const std::filesystem::path& bundle,
                             const InstallOptions& options);

}  // namespace mivon::updater
