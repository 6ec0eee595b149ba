#pragma once

// The permission data compiled into the program: the manifests of the program, the shell and the
// services, and the grants every run starts with.

#include <string_view>

#include "acl/grant.h"
#include "acl/manifest.h"
#include "base/result.h"

namespace mivon::acl {

struct PermissionData {
  Manifests manifests;
  // Resolved from the capabilities of the data, by call name.
  Grants static_grants;
  Grants denied;
  // The program has a manifest of its own, which subjects its commands to the check.
  bool has_app_manifest = false;
};

// Builds the permission data from its JSON text:
//
//   {"manifests": {"<key>": {"commands": [...], "default": [...], "sets": {"<id>": [...]}}, ...},
//    "capabilities": [{"identifier": "...", "description": "...", "local": true,
//                      "remoteUrls": [...], "windows": [...], "webviews": [...],
//                      "permissions": [...]}, ...]}
//
// Every command of a manifest gets the permission "allow-<command>" allowing it and
// "deny-<command>" denying it, each "_" written "-". "default" and "sets" are optional, and so
// are a capability's "description", "local" (false), "remoteUrls" and "webviews".
Result<PermissionData> load_permission_data(std::string_view permissions_json);

}  // namespace mivon::acl
