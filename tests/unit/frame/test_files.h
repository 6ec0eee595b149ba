#pragma once

// Real files for the frame tests.

#include "support/scratch_folder.h"

namespace mivon::frame_test {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

inline std::string fixture(const std::string& name) {
  return read_bytes(std::filesystem::path(MIVON_SOURCE_DIR) / "tests/unit/frame/fixtures" / name);
}

}  // namespace mivon::frame_test
