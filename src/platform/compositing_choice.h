#pragma once

// Whether the web engine composites its pages on the GPU, chosen from what the machine offers.
// Compositing rendered in software costs more than it brings: on a machine without a GPU the
// start page's first paint came a second or more later, with about 100 MB more memory and most
// of the extra time spent compiling shaders on the CPU.

#include <optional>
#include <string>
#include <vector>

namespace mivon::platform {

enum class Compositing {
  engine_default,  // leave the engine to decide (it composites)
  off,             // start the engine with compositing switched off
};

// `render_nodes`: the DRM render nodes found (/dev/dri/renderD*). `hardware_device`: whether a
// rendering device other than a software renderer exists (asked only when there are nodes).
// `user_setting`: the engine's own compositing switch as the user's environment has it, if set
// at all (an empty value counts as set); the user's choice always wins.
Compositing choose_compositing(const std::vector<std::string>& render_nodes, bool hardware_device,
                               const std::optional<std::string>& user_setting);

}  // namespace mivon::platform
