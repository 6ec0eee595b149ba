/*
 * Resolves a permission identifier to the flat list of permissions it reaches. One Lookup is
 * shared by the whole recursion: resolve_in finds a name in a manifest and either records a
 * permission or hands a set to expand, which resolves each member in turn. The expanding stack
 * catches a set that reaches itself. The found list keeps each permission once, in first-reached
 * order.
 */
#include "acl/manifest.h"

#include <algorithm>

namespace mivon::acl {
namespace {

struct Lookup {
  const Manifests& manifests;
  // The sets being expanded, outermost first, so that a set reaching itself is refused instead
  // of recursing for ever.
  std::vector<std::string> expanding;
  std::vector<ResolvedPermission> found;
};

// Gives the name as a grant would write it, used in error texts and in the cycle check: bare in
// the program's manifest, "key:name" in any other.
std::string qualified(std::string_view key, std::string_view name) {
  if (key == app_manifest_key) return std::string(name);
  return std::string(key) + ":" + std::string(name);
}

Result<void> resolve_in(Lookup& lookup, std::string_view key, std::string_view name);

Result<void> expand(Lookup& lookup, std::string_view key, const PermissionSet& set) {
  std::string full = qualified(key, set.identifier);
  // Only sets on the current path count, since a set is popped once expanded. Two sets both
  // including a third is therefore no cycle, while A including B including A is refused at the
  // second A.
  if (std::find(lookup.expanding.begin(), lookup.expanding.end(), full) != lookup.expanding.end()) {
    return fail("permission set " + full + " includes itself");
  }
  lookup.expanding.push_back(full);
  for (const std::string& entry : set.permissions) {
    // The last colon splits, so "core:app:default" names "default" in manifest "core:app"; a bare
    // member is looked up in the set's own manifest.
    const auto colon = entry.rfind(':');
    auto resolved = colon == std::string::npos
                        ? resolve_in(lookup, key, entry)
                        : resolve_in(lookup, std::string_view(entry).substr(0, colon),
                                     std::string_view(entry).substr(colon + 1));
    if (!resolved) return resolved;
  }
  lookup.expanding.pop_back();
  return success();
}

Result<void> resolve_in(Lookup& lookup, std::string_view key, std::string_view name) {
  const auto manifest = lookup.manifests.find(key);
  if (manifest == lookup.manifests.end()) {
    return fail("no manifest holds the permission " + qualified(key, name));
  }
  // "default" names the default set only when the manifest has one; otherwise it is looked up like
  // any other name.
  if (name == "default" && manifest->second.default_set) {
    return expand(lookup, key, *manifest->second.default_set);
  }
  // Permissions are searched before sets, so a name held by both resolves to the permission.
  if (const auto permission = manifest->second.permissions.find(name);
      permission != manifest->second.permissions.end()) {
    const bool known =
        std::any_of(lookup.found.begin(), lookup.found.end(), [&](const ResolvedPermission& seen) {
          return seen.manifest_key == key && seen.permission.identifier == name;
        });
    if (!known) lookup.found.push_back({std::string(key), permission->second});
    return success();
  }
  if (const auto set = manifest->second.sets.find(name); set != manifest->second.sets.end()) {
    return expand(lookup, key, set->second);
  }
  return fail("no manifest holds the permission " + qualified(key, name));
}

}  // namespace

Result<std::vector<ResolvedPermission>> resolve_permission(const Manifests& manifests,
                                                           std::string_view identifier) {
  // A fresh Lookup for each call, so no state carries over between identifiers.
  Lookup lookup{manifests, {}, {}};
  const auto colon = identifier.rfind(':');
  auto resolved = colon == std::string_view::npos ? resolve_in(lookup, app_manifest_key, identifier)
                                                  : resolve_in(lookup, identifier.substr(0, colon),
                                                               identifier.substr(colon + 1));
  if (!resolved) return Error{resolved.error()};
  return std::move(lookup.found);
}

std::string call_name(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key) return std::string(command);
  // Example: manifest "fs" and command "open" give "fs|open".
  return std::string(manifest_key) + "|" + std::string(command);
}

}  // namespace mivon::acl
