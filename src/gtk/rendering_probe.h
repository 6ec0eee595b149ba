#pragma once

// What the machine offers the web engine for rendering, and the engine's compositing set up to
// suit it before the engine starts.

#include <string>
#include <vector>

namespace mivon::platform::gtk {

// The DRM render nodes, /dev/dri/renderD*; cheap (a directory listing).
std::vector<std::string> find_render_nodes();

// Whether EGL offers a device that is not a software renderer. Enumerates the devices without
// making a context (a few milliseconds, where a context costs a hundred). When EGL cannot list
// its devices it cannot tell, and answers true, leaving the engine's own choice in place.
bool has_hardware_egl_device();

// Switches the engine's compositing off where no GPU serves it (see platform/compositing_choice.h).
// Sets an environment variable: call it on the main thread before any other thread or the engine
// starts.
void choose_engine_compositing();

}  // namespace mivon::platform::gtk
