/*
 * Turns a capability into per-command grant entries. Its local flag and origin texts become
 * execution contexts, and its window and web-view patterns are compiled. Its permission
 * identifiers are resolved through the manifests into a flat list of permissions with no
 * duplicates. Every allowed or denied command of those permissions then gets one entry per
 * context, each carrying the same compiled pattern lists. The first failing step refuses the whole
 * capability with its identifier in the text, so nothing partial comes back.
 */
#include "acl/capability.h"

#include <algorithm>
#include <string_view>

namespace mivon::acl {
namespace {

// Prefixes the reason with the capability's identifier, so a refusal reads "capability
// <identifier>: <reason>".
Error refused(const Capability& capability, const std::string& why) {
  return fail("capability " + capability.identifier + ": " + why);
}

// A serialised origin: scheme "://" host, optionally ":" port, and nothing after. Anything else
// (a trailing slash, a path) could never equal a page's origin, so the grant would silently do
// nothing.
bool is_origin_text(std::string_view text) {
  const auto separator = text.find("://");
  // A separator at position 0 would leave an empty scheme, which the front() check below must
  // never see.
  if (separator == std::string_view::npos || separator == 0) return false;
  const auto scheme = text.substr(0, separator);
  const auto authority = text.substr(separator + 3);
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  const auto authority_char = [](char c) {
    return static_cast<unsigned char>(c) > ' ' && c != '/' && c != '?' && c != '#' && c != '@' &&
           c != '\x7f';
  };
  return scheme.front() >= 'a' && scheme.front() <= 'z' &&
         std::all_of(scheme.begin(), scheme.end(), scheme_char) && !authority.empty() &&
         std::all_of(authority.begin(), authority.end(), authority_char);
}

Result<std::vector<GlobPattern>> compile_all(const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> compiled;
  for (const std::string& pattern : patterns) {
    auto glob = compile_glob(pattern);
    if (!glob) return Error{glob.error()};
    compiled.push_back(std::move(*glob));
  }
  return compiled;
}

}  // namespace

Result<ResolvedGrants> resolve_capability(const Manifests& manifests,
                                          const Capability& capability) {
  std::vector<ExecutionContext> contexts;
  if (capability.local) contexts.emplace_back(LocalContext{});
  for (const std::string& url : capability.remote_urls) {
    if (!is_origin_text(url)) return refused(capability, "remote URL " + url + " is not an origin");
    contexts.emplace_back(RemoteContext{url});
  }
  auto windows = compile_all(capability.windows);
  if (!windows) return refused(capability, windows.error());
  auto webviews = compile_all(capability.webviews);
  if (!webviews) return refused(capability, webviews.error());

  std::vector<ResolvedPermission> permissions;
  for (const std::string& identifier : capability.permissions) {
    auto resolved = resolve_permission(manifests, identifier);
    if (!resolved) return refused(capability, resolved.error());
    for (ResolvedPermission& found : *resolved) {
      // Two identifiers can reach the same permission, such as a set and one of its members. It is
      // kept once, at its first position, so its commands get no duplicate entries.
      const bool known =
          std::any_of(permissions.begin(), permissions.end(), [&](const ResolvedPermission& seen) {
            return seen.manifest_key == found.manifest_key &&
                   seen.permission.identifier == found.permission.identifier;
          });
      if (!known) permissions.push_back(std::move(found));
    }
  }

  ResolvedGrants grants;
  const auto add = [&](Grants& into, const std::string& key, const std::string& command) {
    // With no context (local false and no remote URLs), no command gets an entry, not even an
    // empty list under its name.
    if (contexts.empty()) return;
    auto& entries = into[call_name(key, command)];
    for (const ExecutionContext& context : contexts) {
      // Example: a permission of manifest "fs" allowing "open", in a capability with local set and
      // one remote origin, yields two entries under "fs|open", both with copies of the same
      // pattern lists.
      entries.push_back(GrantEntry{context, *windows, *webviews});
    }
  };
  for (const auto& [key, permission] : permissions) {
    for (const std::string& command : permission.commands_allowed) {
      add(grants.allowed, key, command);
    }
    for (const std::string& command : permission.commands_denied) {
      add(grants.denied, key, command);
    }
  }
  return grants;
}

}  // namespace mivon::acl
