#include "commands/set_unread_count.h"

namespace mivon {

json::Value set_unread_count(const platform::Window& window, std::uint32_t count) {
  std::optional<std::int64_t> badge;
  if (count != 0) badge = static_cast<std::int64_t>(count);
  (void)window->set_badge_count(badge);  // a badge that cannot be shown is not the page's problem
  return nullptr;
}

}  // namespace mivon
