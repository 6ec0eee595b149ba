#pragma once

// Reading a state file whole.

#include <filesystem>
#include <optional>
#include <string>

namespace mivon {

// The file's bytes, or none when it is missing or cannot be read (a folder in its place, say).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace mivon
