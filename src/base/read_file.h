#pragma once

// Reading a state file whole, and opening a file that others may have laid out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_descriptor.h"
#include "base/result.h"

namespace mivon {

// Far above any file the program writes itself: the saved list holds at most eight entries.
inline constexpr std::size_t max_state_file_bytes = std::size_t{1} << 20;

// Reads the open file `fd` from where it stands to its end; fails on a read error or once more
// than `limit` bytes came.
Result<std::string> read_to_end(int fd, std::size_t limit);

// The file's bytes, or none when it is missing, cannot be read, is no regular file (a folder, a
// pipe or a device in its place, or a link to one) or is longer than `limit`. Never waits for a
// writer and never reads more than `limit` and one byte.
std::optional<std::string> read_whole_file(const std::filesystem::path& file,
                                           std::size_t limit = max_state_file_bytes);

// Opens a regular file for reading by an absolute path in which no component is a symbolic link,
// and opens nothing else on the way: every folder, and the file itself until it shows itself a
// regular file, is held by a handle that can neither read nor act (O_PATH). For a privileged
// process reading a path that another user laid out: no link leads it elsewhere, and no device or
// pipe there is ever opened.
Result<Fd> open_regular_file_without_links(const std::filesystem::path& file);

}  // namespace mivon
