#pragma once

// The one entry through which the shell hands the program a permitted call of one of its own
// commands.

#include "platform/app.h"
#include "platform/command.h"

namespace mivon {

// False, without answering, for a name the program does not take (the shell then answers that the
// command was not found); true for every other call, whatever its outcome.
bool dispatch_command(platform::CommandCall call);

}  // namespace mivon
