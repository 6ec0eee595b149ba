/*
 * Gives the workspace tests their fixture files and the scratch-folder helpers under one
 * namespace.
 */
#pragma once

// Real files for the workspace tests.

#include "support/scratch_folder.h"

namespace mivon::workspace_test {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// Builds the path from the MIVON_SOURCE_DIR root, so it does not depend on the working directory.
inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(MIVON_SOURCE_DIR) / "tests/unit/workspace/fixtures" / name;
}

inline std::string fixture(const std::string& name) { return read_bytes(fixture_path(name)); }

}  // namespace mivon::workspace_test
