#pragma once

// The grants the shell applies to command calls: the static grants of the permission data plus
// every capability added while the program runs. Shared by the threads that take command calls
// and those that add workspace grants.

#include <shared_mutex>
#include <string_view>

#include "acl/caller.h"
#include "acl/capability.h"
#include "acl/grant.h"
#include "acl/manifest.h"
#include "acl/permission_data.h"
#include "base/result.h"

namespace mivon::acl {

class AclStore {
 public:
  explicit AclStore(const PermissionData& data);
  AclStore(const AclStore&) = delete;
  AclStore& operator=(const AclStore&) = delete;

  // Resolves the capability and adds its grants. A refused capability changes nothing.
  Result<void> add_capability(const Capability& capability);

  // Success when the caller may call `command` (named as the bridge received it); otherwise the
  // shell's refusal "Command <command> not allowed by ACL".
  Result<void> check(std::string_view command, const Caller& caller) const;

 private:
  // Fixed at construction, so read without the lock.
  const Manifests manifests_;
  mutable std::shared_mutex mutex_;
  Grants allowed_;
  Grants denied_;
};

}  // namespace mivon::acl
