#pragma once

// The install mode: the privileged step of an update, which the administrator prompt runs as root
// with the bundle's own, root-owned program. It believes nothing of the user's but the package's
// bytes, which it reads once and checks against the key compiled into it, and it unpacks, checks
// and swaps in folders that only root can change.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "updater/semver.h"

namespace mivon::updater {

// Only ever the program's first argument; not for users.
inline constexpr char install_mode_option[] = "--install-update";

struct InstallRequest {
  std::filesystem::path package;  // the package file, by absolute path
  std::string signature;          // base64 of the signature file's text, as the manifest has it
  SemVer version;                 // the version the package was verified for
};

// Whether the program was started in the install mode, in which it runs nothing else.
bool asks_for_install_mode(const std::vector<std::string>& args);

// Exactly: the program, the option, the package file, the signature and the version (in its
// normalised form).
Result<InstallRequest> read_install_request(const std::vector<std::string>& args);

// What the running program was built with.
struct InstallTrust {
  std::string public_key;  // as parse_public_key takes it
  SemVer running_version;
  std::string platform_key;
};

// What the install mode demands of the place of an install, whatever the release, and the bundle
// it then replaces: the bundle of `key` that holds `executable`, no mount point (which cannot be
// swapped), with that program and every folder above it root's and not writable by others.
Result<std::filesystem::path> check_install_mode_bundle(const std::filesystem::path& executable,
                                                       std::string_view key);

// What the install mode demands of an install before it reads any package: its bundle's place
// (check_install_mode_bundle), and a signature (as the manifest carries it) that names the version
// it was made for. The user side asks the same before it downloads a package that only the install
// mode could install, and before it asks an administrator to run it, so that no one is asked for a
// password for an install that would be refused.
Result<std::filesystem::path> check_install_mode_request(const std::filesystem::path& executable,
                                                        std::string_view signature, std::string_view key);

// Replaces the bundle that holds `executable` (the running program) with the package's. Refuses
// unless it runs as root, check_install_mode_request holds, the package file is a regular file
// reached through no symbolic link, its signature holds for the trusted key and names the
// requested version, and that version is newer than the running one. A refusal or a failure
// leaves the old bundle whole.
Result<void> install_as_root(const InstallRequest& request, const InstallTrust& trust,
                             const std::filesystem::path& executable);

// The install mode of the running program (/proc/self/exe), from its arguments to its exit status:
// 0 installed, 1 refused or failed, 2 no valid request. The reason goes to `errors`.
int run_install_mode(const std::vector<std::string>& args, const InstallTrust& trust, std::ostream& errors);

}  // namespace mivon::updater
