#pragma once

// Commands for the pages of a workspace origin, granted while the program runs.

#include <string>

#include "platform/app.h"
#include "base/result.h"

namespace mivon {

// Grants the origin's pages (and the local pages) the workspace commands and event listening,
// once per origin and run. The origin is recorded before the shell is asked, so a refused origin
// is not asked for again: later calls for it succeed without a grant.
Result<void> allow_workspace_ipc(const platform::App& app, const std::string& origin);

}  // namespace mivon
