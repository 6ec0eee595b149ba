#pragma once

// Grant entries: which pages, in which windows and web views, may call one command.

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "acl/caller.h"
#include "acl/glob.h"

namespace mivon::acl {

// Pages served from the shell's local asset origin.
struct LocalContext {};

// Pages of one remote origin. The pattern is an origin text and covers every page of that origin
// and nothing else: it matches an origin equal to it byte for byte.
struct RemoteContext {
  std::string origin;
};

using ExecutionContext = std::variant<LocalContext, RemoteContext>;

struct GrantEntry {
  ExecutionContext execution_context;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
};

// Grant entries by the name under which pages call the command (see `call_name`).
using Grants = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// True when the entry covers the caller's origin and its window or its web view.
bool grant_matches(const GrantEntry& entry, const Caller& caller);

// True when the entry covers the caller's origin. A denial is matched on that alone: its window
// and web-view patterns do not narrow it.
bool denial_matches(const GrantEntry& entry, const Caller& caller);

// Adds every entry of `more` behind those `grants` already holds for the same command.
void append_grants(Grants& grants, Grants more);

}  // namespace mivon::acl
