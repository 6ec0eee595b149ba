#pragma once

// The main window's remembered frame: where it was, how large its content was, and whether it was
// maximized, all in logical pixels.

#include <filesystem>
#include <optional>
#include <utility>

#include "base/locked.h"

namespace mivon {

inline constexpr char frame_file_name[] = "window.json";

struct Frame {
  double x = 0;       // left edge of the outer frame
  double y = 0;       // top edge of the outer frame
  double width = 0;   // content area
  double height = 0;  // content area
  bool maximized = false;
  bool operator==(const Frame&) const = default;
};

// Managed record: the file the frame is saved to and the last frame seen of the main window. Once
// a frame is held it is only ever replaced or marked maximized.
struct SavedFrame {
  explicit SavedFrame(std::filesystem::path file, std::optional<Frame> initial = std::nullopt)
      : frame_file(std::move(file)), frame(std::move(initial)) {}

  const std::filesystem::path frame_file;
  Locked<std::optional<Frame>> frame;
};

}  // namespace mivon
