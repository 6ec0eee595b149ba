#pragma once

// The platform keys under which a release manifest lists this build's package, and the bundle's
// marker file, which names the key of the build that wrote it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivon::updater {

struct BuildPlatform {
  std::string os;           // "linux", "darwin", "windows"
  std::string arch;         // "x86_64", "aarch64", ...
  std::string bundle_kind;  // "tar" for the install folder, "app" for an application bundle
};

BuildPlatform this_build_platform();

// Looked up in this order: os-arch-kind, then os-arch.
std::vector<std::string> platform_keys(const BuildPlatform& platform);

// The file at the bundle's root that the install writes; it holds the platform key (os-arch-kind)
// of the build, so that a package for another platform is recognised before it is swapped in.
inline constexpr char bundle_marker[] = "mivon-bundle";

// Where the executable lies inside the bundle.
inline constexpr char bundle_executable[] = "bin/mivon-desktop";

// Whether `folder` holds nothing but what an install of the program makes: the executable, the
// marker, one .desktop file (with the desktop's cache of them) and the icons. Updates replace the
// bundle whole, so an install into a shared prefix (~/.local, /usr/local), where the program's
// own data and other programs live, must never be taken for a bundle.
bool holds_only_the_program(const std::filesystem::path& folder);

// The bundle that holds `executable` at its place, carries a marker naming `key` and holds only
// the program; none when the program runs from elsewhere (the build tree, a shared prefix).
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable,
                                                 std::string_view key);

// Whether `folder` carries the marker for `key` and a regular executable at its place.
bool is_bundle_for(const std::filesystem::path& folder, std::string_view key);

}  // namespace mivon::updater
