#include "updater/install_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/read_file.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/mount_point.h"
#include "updater/platform_key.h"

namespace mivon::updater {

namespace {

// As large as the updater downloads.
constexpr std::size_t max_package_bytes = std::size_t{512} << 20;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Root's and writable by root alone. A folder above the bundle may be writable by all when only an
// entry's owner may rename or remove it (the sticky bit, as on /tmp): root's entry below stays put.
Result<void> check_roots(const std::filesystem::path& path, bool shared_folder_allowed) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error("cannot inspect " + path.string()));
  if (info.st_uid != 0) return fail(path.string() + " is not root's");
  const bool shared = shared_folder_allowed && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & 022) != 0 && !shared) return fail(path.string() + " is writable by others than root");
  return success();
}

// So that no one but root can change the program that runs here, or move the bundle or a folder
// above it while root works beside it.
Result<void> check_bundle_is_roots(const std::filesystem::path& bundle) {
  for (std::filesystem::path folder = bundle.parent_path();; folder = folder.parent_path()) {
    if (auto checked = check_roots(folder, true); !checked) return checked;
    if (folder == folder.root_path()) break;
  }
  for (const auto& path : {bundle, bundle / "bin", bundle / bundle_executable}) {
    if (auto checked = check_roots(path, false); !checked) return checked;
  }
  return success();
}

// Read once into memory: what is checked is what is unpacked, whatever happens to the file after.
// Never through a link, in any folder on the way either, and never a pipe or device, which could
// block or act on being opened.
Result<std::string> read_package(const std::filesystem::path& file) {
  const auto in = open_regular_file_without_links(file);
  if (!in) return fail("cannot open the package: " + in.error());
  struct stat info {};
  if (::fstat(in->get(), &info) != 0) return fail(os_error("cannot inspect the package"));
  if (static_cast<std::uint64_t>(info.st_size) > max_package_bytes) return fail("the package is too large");
  auto bytes = read_to_end(in->get(), max_package_bytes);
  if (!bytes) return fail("cannot read the package: " + bytes.error());
  return bytes;
}

// The archive's modes may let others write; the new bundle must be as root's as the old one.
Result<void> make_roots(const std::filesystem::path& tree) {
  const auto settle = [](const std::filesystem::path& path) -> Result<void> {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(os_error("cannot inspect the new bundle"));
    if (::fchownat(AT_FDCWD, path.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(os_error("cannot make the new bundle root's"));
    }
    if (!S_ISLNK(info.st_mode) && ::chmod(path.c_str(), info.st_mode & 0755) != 0) {
      return fail(os_error("cannot set a mode in the new bundle"));
    }
    return success();
  };
  if (auto settled = settle(tree); !settled) return settled;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (auto settled = settle(it->path()); !settled) return settled;
  }
  if (error) return fail("cannot read the new bundle: " + error.message());
  return success();
}

// The package's bytes, once the request holds.
Result<std::string> read_verified_package(const InstallRequest& request, const InstallTrust& trust) {
  if (compare_with_build(request.version, trust.running_version) <= 0) {
    return fail("version " + to_string(request.version) + " is not newer than the installed " +
                to_string(trust.running_version));
  }
  const auto key = parse_public_key(trust.public_key);
  if (!key) return Error{key.error()};
  auto bytes = read_package(request.package);
  if (!bytes) return bytes;
  if (auto verified = verify_package(*key, request.signature, *bytes, request.version); !verified) {
    return Error{verified.error()};
  }
  return bytes;
}

}  // namespace

Result<std::filesystem::path> check_install_mode_bundle(const std::filesystem::path& executable,
                                                       std::string_view key) {
  const auto bundle = find_bundle(executable, key);
  if (!bundle) return fail("the program does not run from a bundle of its own");
  if (auto swappable = check_not_a_mount_point(*bundle); !swappable) return Error{swappable.error()};
  if (auto checked = check_bundle_is_roots(*bundle); !checked) return Error{checked.error()};
  return *bundle;
}

Result<std::filesystem::path> check_install_mode_request(const std::filesystem::path& executable,
                                                        std::string_view signature, std::string_view key) {
  const auto bundle = check_install_mode_bundle(executable, key);
  if (!bundle) return bundle;
  // Without a signed version, the requested one would be the user's word alone. Only read here:
  // the signature's check, which also holds the version to the requested one, comes with the
  // package.
  const auto named = signature_version(signature);
  if (!named || !*named) return fail("the package's signature names no version");
  return *bundle;
}

bool asks_for_install_mode(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == install_mode_option;
}

Result<InstallRequest> read_install_request(const std::vector<std::string>& args) {
  if (args.size() != 5 || args[1] != install_mode_option) {
    return fail(std::string("expected ") + install_mode_option + " PACKAGE SIGNATURE VERSION");
  }
  InstallRequest request;
  request.package = args[2];
  if (!request.package.is_absolute()) return fail("the package file is not given by absolute path");
  request.signature = args[3];
  if (request.signature.empty()) return fail("no signature");
  auto version = parse_semver(args[4]);
  if (!version || to_string(*version) != args[4]) return fail("not a version: " + args[4]);
  request.version = std::move(*version);
  return request;
}

Result<void> install_as_root(const InstallRequest& request, const InstallTrust& trust,
                             const std::filesystem::path& executable) {
  if (::geteuid() != 0) return fail("the install mode runs only as root");
  const auto bundle = check_install_mode_request(executable, request.signature, trust.platform_key);
  if (!bundle) return Error{bundle.error()};
  const auto bytes = read_verified_package(request, trust);
  if (!bytes) return Error{bytes.error()};

  // Root's folder beside the bundle: the unpacked tree is out of everyone else's reach until it
  // takes the bundle's place.
  int error = 0;
  auto work = WorkingFolder::create(bundle->parent_path(), error);
  if (!work) return fail(std::string("cannot create a folder beside the bundle: ") + std::strerror(error));
  if (auto unpacked = work->unpack(*bytes, trust.platform_key); !unpacked) return unpacked;
  if (auto settled = make_roots(work->fresh()); !settled) return settled;
  const auto swapped = work->swap_in(*bundle, system_rename);
  if (!swapped) return Error{swapped.error()};
  if (*swapped == Swapped::refused) return fail("the swap was refused");
  ::utimensat(AT_FDCWD, bundle->c_str(), nullptr, 0);
  return success();
}

int run_install_mode(const std::vector<std::string>& args, const InstallTrust& trust, std::ostream& errors) {
  ::umask(022);
  const auto request = read_install_request(args);
  if (!request) {
    errors << "install mode: " << request.error() << '\n';
    return 2;
  }
  if (auto installed = install_as_root(*request, trust, "/proc/self/exe"); !installed) {
    errors << "install mode: " << installed.error() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace mivon::updater
