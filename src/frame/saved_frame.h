#pragma once

// Keeping the main window's frame across runs: captured in memory on every move and resize,
// written at close and exit, applied while the window is still hidden at the next start. None of
// these reports a failure: a lost frame only costs the user a window placement.

#include "frame/frame.h"
#include "platform/window.h"

namespace mivon {

// Remembers the window's current frame. A minimized or full-screen window is not a frame worth
// restoring; a maximized one keeps the geometry it had before and is only marked maximized.
void capture_frame(SavedFrame& saved, const platform::Window& window);

// Writes the held frame to window.json; without one, nothing is written.
void save_frame(SavedFrame& saved);

// Applies the held frame: the position only when it lies on an attached monitor, then the size,
// then maximizing.
void restore_frame(SavedFrame& saved, const platform::Window& window);

}  // namespace mivon
