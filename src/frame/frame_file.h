#pragma once

// window.json: its exact written layout and the forms accepted when reading it back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"

namespace mivon {

// Seven lines, members in declaration order, no final line break.
std::string format_frame(const Frame& frame);

// An object with exactly the five keys (in any order, each once, other members skipped) or an
// array of the five values in declaration order; none when the text is refused.
std::optional<Frame> parse_frame(std::string_view text);

// None when the file is missing, unreadable or refused; nothing is reported.
std::optional<Frame> load_frame(const std::filesystem::path& frame_file);

}  // namespace mivon
