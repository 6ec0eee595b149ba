#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_descriptor.h"

namespace mivon {

Result<std::string> read_to_end(int fd, std::size_t limit) {
  std::string text;
  std::array<char, 1 << 16> buffer{};
  // The size may change while we read: the limit holds for what is read, not for what was seen.
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return fail("more than " + std::to_string(limit) + " bytes");
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  // Without O_NONBLOCK a pipe in the file's place would hold the caller until some process writes.
  const Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return std::nullopt;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::nullopt;
  auto text = read_to_end(in.get(), limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A walk from the root, one component at a time, not openat2 with RESOLVE_NO_SYMLINKS: the same
// refusal from calls that every kernel and every system-call filter of a container allows, where
// openat2 may be missing (ENOSYS) or refused, and so one way that the tests always take.
Result<Fd> open_regular_file_without_links(const std::filesystem::path& file) {
  if (!file.is_absolute()) return fail(file.string() + " is not an absolute path");
  std::vector<std::string> names;
  for (const auto& part : file.relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  if (names.empty()) return fail(file.string() + " names no file");
  const auto refusal = [&](const char* what) {
    // ELOOP for a link at the end, ENOTDIR for a link (or a file) where a folder should be.
    if (errno == ELOOP || errno == ENOTDIR) return fail("a symbolic link or a file lies on the way to " + file.string());
    return fail(std::string(what) + " " + file.string() + ": " + std::strerror(errno));
  };
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return refusal("cannot open the root folder for");
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at = Fd(::openat(at.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!at) return refusal("cannot reach");
  }
  // With O_PATH and O_NOFOLLOW a link at the end is held itself, not followed.
  const Fd found(::openat(at.get(), names.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found) return refusal("cannot find");
  struct stat seen {};
  if (::fstat(found.get(), &seen) != 0) return refusal("cannot inspect");
  if (S_ISLNK(seen.st_mode)) return fail(file.string() + " is a symbolic link");
  if (!S_ISREG(seen.st_mode)) return fail(file.string() + " is not a regular file");
  // Opened through the handle itself, this is the inode just inspected, whatever has since been
  // renamed or linked in its place; O_NONBLOCK in case it is not after all.
  const std::string handle = "/proc/self/fd/" + std::to_string(found.get());
  Fd in(::open(handle.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return refusal("cannot open");
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      !S_ISREG(opened.st_mode)) {
    return fail(file.string() + " changed while it was opened");
  }
  return in;
}

}  // namespace mivon
