#pragma once

// Making the installed program the desktop's handler of its custom scheme, the way desktop files
// do: through the user's mimeapps.list, when no handler is chosen yet.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace mivon::platform::gtk {

// When no application handles "x-scheme-handler/<scheme>" yet and the desktop knows the
// program's .desktop file (<app_id>.desktop in the XDG data folders), records it as the default
// handler; true when it did. A handler the user chose is left alone. Main thread.
Result<bool> claim_scheme_handler(const std::string& app_id, const std::string& scheme);

// For a program that runs from an install folder of its own (`bundle`), whose .desktop file lies
// inside that folder where no desktop looks: when no <app_id>.desktop is visible in the XDG data
// folders, writes one into the user's ($XDG_DATA_HOME/applications) naming `executable`, and the
// icons into the user's hicolor theme; rewrites that file when the executable has moved. A file
// the program did not write is never changed, and nothing is written for an executable whose path
// is not UTF-8 (see can_name_in_desktop_entry). Call before claim_scheme_handler. Main thread.
Result<bool> register_own_desktop_entry(const std::string& app_id, const std::filesystem::path& bundle,
                                        const std::filesystem::path& executable);

}  // namespace mivon::platform::gtk
