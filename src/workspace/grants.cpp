/*
 * Grants a workspace origin its command permissions once per run, recording it in the desktop's
 * allowed set before asking the shell for a capability.
 */
#include "workspace/grants.h"

#include <set>

#include "state/desktop.h"

namespace mivon {

Result<void> allow_workspace_ipc(const platform::App& app, const std::string& origin) {
  const auto desktop = app.state<Desktop>();
  // The set's lock is released before the shell takes its own.
  const bool first = desktop->allowed_origins.with(
      [&](std::set<std::string>& origins) { return origins.insert(origin).second; });
  // insert's second is false for an origin already in the set, so a repeat returns success without
  // a capability.
  if (!first) return success();

  acl::Capability capability;
  capability.identifier = "workspace-" + origin;
  capability.remote_urls = {origin};
  capability.local = true;
  capability.windows = {"*"};
  capability.permissions = {
      "core:event:allow-listen",   "core:event:allow-unlisten", "allow-switch-workspace",
      "allow-start-sign-in",       "allow-finish-sign-in",      "allow-set-unread-count",
      "allow-reveal-download",     "allow-open-html-page-link", "allow-restart-to-update",
  };
  return app->add_capability(capability);
}

}  // namespace mivon
