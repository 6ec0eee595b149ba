/*
 * AclStore keeps its own copies of the manifests, the allowed grants and the denials. check reads
 * them under a shared lock while add_capability appends under an exclusive one, so checks run
 * concurrently and never see grants half added.
 */
#include "acl/store.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace mivon::acl {
namespace {

bool any_entry_matches(const Grants& grants, std::string_view command, const Caller& caller,
                       bool (*matches)(const GrantEntry&, const Caller&)) {
  // The command must equal a call name exactly; a command without entries matches nothing.
  const auto entries = grants.find(command);
  return entries != grants.end() &&
         std::any_of(entries->second.begin(), entries->second.end(),
                     [&](const GrantEntry& entry) { return matches(entry, caller); });
}

}  // namespace

AclStore::AclStore(const PermissionData& data)
    : manifests_(data.manifests), allowed_(data.static_grants), denied_(data.denied) {}

Result<void> AclStore::add_capability(const Capability& capability) {
  // Resolved before the lock is taken: it reads only the manifests, and checks need not wait for
  // it.
  auto resolved = resolve_capability(manifests_, capability);
  if (!resolved) return Error{resolved.error()};
  // Added entries go behind the existing ones; a check only asks whether any entry matches, so
  // their position does not change its answer.
  const std::unique_lock lock(mutex_);
  append_grants(allowed_, std::move(resolved->allowed));
  append_grants(denied_, std::move(resolved->denied));
  return success();
}

Result<void> AclStore::check(std::string_view command, const Caller& caller) const {
  const std::shared_lock lock(mutex_);
  // A matching denial wins over any matching grant, and a command with no matching grant is
  // refused. For example, a denial of "fs|open" covering local pages refuses a local caller in
  // every window, even when an allow entry matches.
  if (!any_entry_matches(denied_, command, caller, denial_matches) &&
      any_entry_matches(allowed_, command, caller, grant_matches)) {
    return success();
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace mivon::acl
