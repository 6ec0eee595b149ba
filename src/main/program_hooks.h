#pragma once

#include "platform/app.h"

namespace mivon {

// The program's hooks as the shell takes them: set-up, the command dispatcher, the menu and its
// events, window and run events, and the hand-over from a second copy.
platform::AppHooks program_hooks();

}  // namespace mivon
