#pragma once

// Capabilities: what a grant names (pages, windows, permission identifiers), before it is
// resolved against the manifests into grant entries per command.

#include <string>
#include <vector>

#include "acl/grant.h"
#include "acl/manifest.h"
#include "base/result.h"

namespace mivon::acl {

struct Capability {
  std::string identifier{};
  std::string description{};
  // Origin texts ("https://docs.example.com"); each covers every page of that origin.
  std::vector<std::string> remote_urls{};
  // Whether the shell's local pages are covered as well.
  bool local = false;
  std::vector<std::string> windows{};
  std::vector<std::string> webviews{};
  std::vector<std::string> permissions{};
};

struct ResolvedGrants {
  Grants allowed;
  Grants denied;
};

// One entry per covered execution context for every command that the named permissions allow
// or deny. Refused, with a text naming the culprit, when a permission identifier is held by no
// manifest, a window or web-view pattern is malformed, or a remote URL is not an origin.
Result<ResolvedGrants> resolve_capability(const Manifests& manifests, const Capability& capability);

}  // namespace mivon::acl
