#pragma once

// Where a download is saved: a name made from the server's suggestion and a file of that name
// taken exclusively, so that no download ever overwrites a file.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mivon::platform::gtk {

inline constexpr std::size_t max_file_name_bytes = 255;
// While it downloads, the engine writes to the destination's name with this suffix: that name has
// to fit in the file system's limit too, or the download never starts and nothing is announced.
inline constexpr char engine_partial_suffix[] = ".wkdownload";
inline constexpr std::size_t max_download_name_bytes = max_file_name_bytes - (sizeof engine_partial_suffix - 1);
inline constexpr char fallback_download_name[] = "download";

// The user's download folder: XDG's, else "Downloads" in the home folder.
std::filesystem::path download_folder();

// The suggestion as a file name: separators and NUL bytes become "_", an empty (or "." or "..")
// suggestion becomes "download", and a name longer than `max_download_name_bytes` is shortened,
// keeping its extension and whole UTF-8 sequences.
std::string download_file_name(std::string_view suggested);

// Creates a new, empty file in `folder` named `name`, else "stem (2).ext", "stem (3).ext", ..., each
// taken by an exclusive create, and answers its path.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& folder,
                                                 const std::string& name);

}  // namespace mivon::platform::gtk
