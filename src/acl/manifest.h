#pragma once

// Permission manifests: for each component whose commands pages may call (the program itself, the
// shell, each service), the permissions a grant can name and the sets that bundle them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mivon::acl {

// The key of the program's own manifest. Grants name its permissions by bare identifier.
inline constexpr std::string_view app_manifest_key = "__app-acl__";

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare identifiers name permissions or sets of the same manifest, "key:identifier" those of
  // another ("core:app:default").
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
};

using Manifests = std::map<std::string, Manifest, std::less<>>;

struct ResolvedPermission {
  std::string manifest_key;
  Permission permission;
};

// Looks a permission up as a grant names it: a bare identifier in the program's manifest,
// "key:identifier" in the manifest of that key (the key may hold colons itself, the identifier
// never does). A set, "default" included, stands for all the permissions it reaches; each
// permission comes back once, in the order first reached.
Result<std::vector<ResolvedPermission>> resolve_permission(const Manifests& manifests,
                                                           std::string_view identifier);

// The name under which pages call `command` of the manifest `manifest_key`: the program's own
// commands by their bare name, every other one as "<key>|<command>" so that two components may
// both have a command of the same name.
std::string call_name(std::string_view manifest_key, std::string_view command);

}  // namespace mivon::acl
