#pragma once

// The one entry through which the shell hands the program a permitted call of one of its own
// commands.

#include <span>
#include <string_view>

#include "platform/app.h"
#include "platform/command.h"

namespace mivon {

struct CommandEntry {
  std::string_view name;
  // Runs on a runtime worker instead of the main thread; the task answers the call.
  bool runs_in_task = false;
  // Takes the arguments, runs the body and answers the call.
  void (*handle)(const platform::CommandCall& call);
};

// The commands the program takes, compared by exact name.
std::span<const CommandEntry> command_table();

// False, without answering, for a name the program does not take (the shell then answers that the
// command was not found); true for every other call, whatever its outcome.
bool dispatch_command(platform::CommandCall call);

}  // namespace mivon
