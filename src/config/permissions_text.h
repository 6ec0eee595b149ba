#pragma once

#include <string_view>

namespace mivon::config {

// The text of config/permissions.json, compiled in.
std::string_view permissions_text();

}  // namespace mivon::config
