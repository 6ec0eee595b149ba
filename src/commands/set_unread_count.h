#pragma once

#include <cstdint>

#include "json/json.h"
#include "platform/window.h"

namespace mivon {

// Shows `count` on the application's badge, or removes the badge for 0. Always answers null.
json::Value set_unread_count(const platform::Window& window, std::uint32_t count);

}  // namespace mivon
