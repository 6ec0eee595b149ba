#pragma once

#include "platform/app.h"

namespace mivon {

// Runs once when the run loop is ready: loads the state files, registers the managed records,
// grants the current workspace, and shows the main window on the start page at its saved frame.
Result<void> setup_app(const platform::App& app);

}  // namespace mivon
