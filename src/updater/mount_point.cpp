#include "updater/mount_point.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace mivon::updater {

bool is_mount_point(const std::filesystem::path& folder) {
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    // Exact where the device numbers are not: a bind mount keeps its file system's, and a btrfs
    // subvolume has one of its own without being mounted.
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat own {};
  struct stat above {};
  return ::lstat(folder.c_str(), &own) == 0 && ::lstat(folder.parent_path().c_str(), &above) == 0 &&
         own.st_dev != above.st_dev;
}

Result<void> check_not_a_mount_point(const std::filesystem::path& bundle) {
  if (is_mount_point(bundle)) return fail(bundle.string() + " is a mount point, which no update can replace");
  return success();
}

}  // namespace mivon::updater
