#pragma once

// Making the installed program the desktop's handler of its custom scheme, the way desktop files
// do: through the user's mimeapps.list, when no handler is chosen yet.

#include <string>

#include "base/result.h"

namespace mivon::platform::gtk {

// When no application handles "x-scheme-handler/<scheme>" yet and the desktop knows the
// program's .desktop file (<app_id>.desktop in the XDG data folders), records it as the default
// handler; true when it did. A handler the user chose is left alone. Main thread.
Result<bool> claim_scheme_handler(const std::string& app_id, const std::string& scheme);

}  // namespace mivon::platform::gtk
