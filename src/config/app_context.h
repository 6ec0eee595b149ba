#pragma once

// The application context: the configuration, the start page's files, the window icon, the
// package information and the permission data, built once at start-up and never changed.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/configuration.h"
#include "acl/permission_data.h"
#include "base/result.h"
#include "updater/semver.h"

namespace mivon::config {

// 32 x 32 pixels, RGBA with straight alpha, rows from the top.
struct WindowIcon {
  static constexpr int width = 32;
  static constexpr int height = 32;
  std::array<std::uint8_t, width * height * 4> rgba{};
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Configuration config;
  std::unique_ptr<const AssetTable> assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  acl::PermissionData permissions;
};

WindowIcon draw_window_icon();

// The product mark at `size` x `size` pixels, RGBA with straight alpha, rows from the top.
std::vector<std::uint8_t> draw_mark(int size);

Result<AppContext> build_app_context(AssetTable assets);

// The body of the context thread: builds the context or, since the program cannot run without
// it, writes the error to standard error and aborts.
AppContext run_context_thread(AssetTable assets);

// Runs `run_context_thread` on a thread with an 8 MiB stack and waits for it. Fails only when
// the thread cannot be started.
Result<AppContext> build_context_on_thread(AssetTable assets);

}  // namespace mivon::config
