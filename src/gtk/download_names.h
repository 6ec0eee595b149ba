#pragma once

// Where a download is saved: a name made from the server's suggestion and a file of that name
// taken exclusively, so that no download ever overwrites a file.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mivon::platform::gtk {

inline constexpr std::size_t max_file_name_bytes = 255;
inline constexpr char fallback_download_name[] = "download";

// The user's download folder: XDG's, else "Downloads" in the home folder.
std::filesystem::path download_folder();

// The suggestion as a file name: separators and NUL bytes become "_", an empty (or "." or "..")
// suggestion becomes "download", and a name over 255 bytes is shortened, keeping its extension and
// whole UTF-8 sequences.
std::string download_file_name(std::string_view suggested);

// Creates a new, empty file in `folder` named `name`, else "stem (2).ext", "stem (3).ext", ..., each
// taken by an exclusive create, and answers its path.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& folder,
                                                 const std::string& name);

}  // namespace mivon::platform::gtk
