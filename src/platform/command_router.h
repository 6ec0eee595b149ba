#pragma once

// What the shell does with a page's call of one of the program's commands: the permission check
// first, then the program's handler, and "not found" for a name the handler does not take.

#include <functional>

#include "platform/acl/caller.h"
#include "platform/acl/store.h"
#include "platform/command.h"

namespace mivon::platform {

using CommandHandler = std::function<bool(CommandCall call)>;

void route_command(const acl::AclStore& acl, const acl::Caller& caller,
                   const CommandHandler& handler, CommandCall call);

}  // namespace mivon::platform
