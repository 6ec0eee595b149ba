#pragma once

// The permission data as the program ships it, read from config/permissions.json.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "acl/permission_data.h"

namespace mivon::acl::testing {

inline std::string shipped_permissions_text() {
  std::ifstream file(MIVON_SOURCE_DIR "/config/permissions.json", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline PermissionData shipped_permission_data() {
  auto data = load_permission_data(shipped_permissions_text());
  if (!data) ADD_FAILURE() << data.error();
  return data ? std::move(*data) : PermissionData{};
}

}  // namespace mivon::acl::testing
