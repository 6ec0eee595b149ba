#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/read_file.h"

namespace mivon {
namespace {

std::string describe(int error) { return std::generic_category().message(error); }

Error system_error() { return fail(describe(errno)); }

// Owns the temporary file until the rename hands its name over to the target; any earlier exit
// closes it and removes it, so a failed write leaves nothing behind.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return system_error();
    return success();
  }

  void release() { path_.clear(); }

 private:
  int fd_;
  std::filesystem::path path_;
};

// The name carries the process id so that two processes never pick the same one; within a process,
// O_EXCL makes a concurrent writer (or a leftover from a crashed run) move on to the next number.
Result<int> create_temporary(const std::filesystem::path& target, std::filesystem::path& chosen) {
  const std::string base = target.string() + ".tmp-" + std::to_string(::getpid()) + "-";
  constexpr int attempts = 100;
  int error = EEXIST;
  for (int n = 0; n < attempts; ++n) {
    std::filesystem::path candidate = base + std::to_string(n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      chosen = std::move(candidate);
      return fd;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return fail(describe(error));
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

// Rewriting in place kept the file's permission bits; the replacement keeps them too.
Result<void> keep_permissions_of(const std::filesystem::path& target, int fd) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) return success();  // no file yet: creation mode
  if (!S_ISREG(existing.st_mode)) return success();
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return system_error();
  return success();
}

// The rename itself must survive a power cut too; a failure here no longer risks the content.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves a regular file at `path` to `kept_as`; anything else stays for the replacement to take.
Result<void> keep_regular_file(const std::filesystem::path& path, const std::filesystem::path& kept_as) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return success();
  if (::rename(path.c_str(), kept_as.c_str()) != 0) return system_error();
  return success();
}

// With `kept_as`, a regular file at `path` moves there just before the new one takes its place;
// without, the new file only takes over its permission bits.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                          FolderFailure folder_failure, const AtomicWriteFaults& faults,
                          const std::filesystem::path& kept_as) {
  // The readers would refuse the file, and a start would take it for no file at all.
  if (bytes.size() > max_state_file_bytes) return fail(describe(EFBIG));

  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (faults.folder_error) ec = std::error_code(*faults.folder_error, std::generic_category());
    if (ec && folder_failure == FolderFailure::ends_write) return fail(ec.message());
  }

  std::filesystem::path temporary_path;
  auto fd = create_temporary(path, temporary_path);
  if (!fd.ok()) return fail(fd.error());
  TemporaryFile temporary(*fd, temporary_path);

  if (kept_as.empty()) {
    if (auto kept = keep_permissions_of(path, temporary.fd()); !kept.ok()) return kept;
  }

  if (faults.fail_after_bytes) {
    const auto cut = std::min(*faults.fail_after_bytes, bytes.size());
    if (auto written = write_all(temporary.fd(), bytes.substr(0, cut)); !written.ok()) return written;
    return fail(describe(EIO));
  }
  if (auto written = write_all(temporary.fd(), bytes); !written.ok()) return written;
  if (::fsync(temporary.fd()) != 0) return system_error();
  if (auto closed = temporary.close(); !closed.ok()) return closed;

  if (!kept_as.empty()) {
    if (auto kept = keep_regular_file(path, kept_as); !kept.ok()) return kept;
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return system_error();
  temporary.release();
  sync_folder(folder);
  return success();
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FolderFailure folder_failure, const AtomicWriteFaults& faults) {
  return replace_file(path, bytes, folder_failure, faults, {});
}

Result<void> write_file_atomically_keeping(const std::filesystem::path& path, std::string_view bytes,
                                           const std::filesystem::path& kept_as,
                                           const AtomicWriteFaults& faults) {
  return replace_file(path, bytes, FolderFailure::ends_write, faults, kept_as);
}

}  // namespace mivon
