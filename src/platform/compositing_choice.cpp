/*
 * Any user setting wins; otherwise compositing is switched off unless a render node and a hardware
 * rendering device are both present.
 */
#include "platform/compositing_choice.h"

namespace mivon::platform {

Compositing choose_compositing(const std::vector<std::string>& render_nodes, bool hardware_device,
                               const std::optional<std::string>& user_setting) {
  if (user_setting) return Compositing::engine_default;
  if (render_nodes.empty() || !hardware_device) return Compositing::off;
  return Compositing::engine_default;
}

}  // namespace mivon::platform
