/*
 * Derives this build's platform keys from compile-time macros and decides whether the folder
 * holding the running executable is a bundle the updater may replace. find_bundle resolves the
 * executable path, steps two levels up and then requires, in order, the executable at its fixed
 * place, a marker naming the key with a regular owner-executable file, and an allow-list of
 * entries from the top folder down through share. is_bundle_for and holds_only_the_program can
 * also be called on their own.
 */
#include "updater/platform_key.h"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/read_file.h"

namespace mivon::updater {

// Fixed at compile time; an architecture outside the listed macros gives keys such as
// "linux-unknown-tar".
BuildPlatform this_build_platform() {
  BuildPlatform p;
#if defined(__APPLE__)
  p.os = "darwin";
  p.bundle_kind = "app";
#elif defined(_WIN32)
  p.os = "windows";
  p.bundle_kind = "msi";
#else
  p.os = "linux";
  p.bundle_kind = "tar";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  p.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  p.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  p.arch = "i686";
#elif defined(__arm__)
  p.arch = "armv7";
#else
  p.arch = "unknown";
#endif
  return p;
}

std::vector<std::string> platform_keys(const BuildPlatform& p) {
  // linux, x86_64, tar gives "linux-x86_64-tar" then "linux-x86_64"; the first is the one a marker
  // holds.
  return {p.os + "-" + p.arch + "-" + p.bundle_kind, p.os + "-" + p.arch};
}

bool is_bundle_for(const std::filesystem::path& folder, std::string_view key) {
  const auto marker = read_whole_file(folder / bundle_marker);
  if (!marker) return false;
  std::string_view text = *marker;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text != key) return false;
  struct stat info {};
  const std::string executable = (folder / bundle_executable).string();
  // lstat: a link could name a program outside the bundle.
  return ::lstat(executable.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & S_IXUSR) != 0;
}

namespace {

// The names in `folder` (none when it cannot be read) and whether each is a folder, not
// following links.
std::optional<std::vector<std::pair<std::string, bool>>> entries(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::pair<std::string, bool>> found;
  // Iteration stops at the first error, and an error yields none, so an unreadable folder never
  // passes as empty.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    found.emplace_back(it->path().filename().string(), it->is_directory(error) && !it->is_symlink(error));
  }
  if (error) return std::nullopt;
  return found;
}

// Every present entry must match a name with its kind; listed entries may be missing, so an empty
// folder passes.
bool only(const std::filesystem::path& folder, const std::vector<std::pair<std::string_view, bool>>& allowed) {
  const auto found = entries(folder);
  if (!found) return false;
  for (const auto& [name, is_folder] : *found) {
    if (std::find(allowed.begin(), allowed.end(), std::pair<std::string_view, bool>(name, is_folder)) ==
        allowed.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool holds_only_the_program(const std::filesystem::path& folder) {
  // A link counts as not a folder, so a link named bin or share fails here.
  if (!only(folder, {{"bin", true}, {"share", true}, {bundle_marker, false}})) return false;
  if (!only(folder / "bin", {{"mivon-desktop", false}})) return false;
  const auto share = folder / "share";
  std::error_code error;
  // share is optional, but a failure to tell whether it exists refuses the folder.
  if (!std::filesystem::exists(share, error)) return !error;
  if (!only(share, {{"applications", true}, {"icons", true}})) return false;
  if (const auto applications = entries(share / "applications")) {
    int desktop_files = 0;
    for (const auto& [name, is_folder] : *applications) {
      if (is_folder) return false;
      if (name == "mimeinfo.cache") continue;
      // The counter only rises for .desktop names, so a second one, any other name or a subfolder
      // refuses the folder.
      if (!name.ends_with(".desktop") || ++desktop_files > 1) return false;
    }
  }
  if (!std::filesystem::exists(share / "icons", error)) return !error;
  return only(share / "icons", {{"hicolor", true}});
}

// weakly_canonical follows links, so /proc/self/exe or a link on the search path leads to the real
// file; /opt/x/bin/mivon-desktop gives the bundle /opt/x. The equality test then rejects an
// executable at any other depth or name.
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable,
                                                 std::string_view key) {
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(executable, error);
  if (error) return std::nullopt;
  const auto bundle = real.parent_path().parent_path();
  if (real != bundle / bundle_executable || !is_bundle_for(bundle, key) || !holds_only_the_program(bundle)) {
    return std::nullopt;
  }
  return bundle;
}

}  // namespace mivon::updater
