/*
 * Checks a page's call against the permissions, then hands it to the shell's commands when its
 * name holds '|', else to the program.
 */
#include "platform/command_router.h"

namespace mivon::platform {

void route_command(const acl::AclStore& acl, const acl::Caller& caller,
                   const CommandHandler& shell_commands, const CommandHandler& program,
                   CommandCall call) {
  if (const auto allowed = acl.check(call.name, caller); !allowed) {
    return call.responder.reject(allowed.error());
  }
  if (const auto* remote = std::get_if<std::string>(&caller.origin)) call.page_origin = *remote;
  // Copied before the call is moved into the handler, so a refusal can still name the command and
  // answer the page.
  const std::string name = call.name;
  const Responder responder = call.responder;
  const CommandHandler& handler =
      name.find('|') != std::string::npos ? shell_commands : program;
  if (!handler || !handler(std::move(call))) {
    responder.reject("Command " + name + " not found");
  }
}

}  // namespace mivon::platform
