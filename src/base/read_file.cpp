#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace mivon {

namespace {

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  // Without O_NONBLOCK a pipe in the file's place would hold the caller until some process writes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const Closer closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer{};
  // The size may change while we read: the limit holds for what is read, not for what was seen.
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace mivon
