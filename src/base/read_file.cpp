#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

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

}  // namespace mivon
