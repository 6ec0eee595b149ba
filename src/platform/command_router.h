#pragma once

// What the shell does with a page's call: the permission check first, then the shell's own
// commands ("<component>|<command>") or the program's handler, and "not found" for a name that
// neither takes. The GTK shell routes on the main thread once the call's body has been read and
// parsed off it; an answer may come from any thread.

#include <functional>

#include "acl/caller.h"
#include "acl/store.h"
#include "platform/command.h"

namespace mivon::platform {

using CommandHandler = std::function<bool(CommandCall call)>;

void route_command(const acl::AclStore& acl, const acl::Caller& caller,
                   const CommandHandler& shell_commands, const CommandHandler& program,
                   CommandCall call);

}  // namespace mivon::platform
