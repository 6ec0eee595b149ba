/*
 * Decides whether a single grant or denial entry covers a caller, and merges grant maps command by
 * command.
 */
#include "acl/grant.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace mivon::acl {
namespace {

bool context_matches(const ExecutionContext& context, const Caller& caller) {
  if (std::holds_alternative<LocalContext>(context)) {
    return std::holds_alternative<LocalOrigin>(caller.origin);
  }
  const auto* origin = std::get_if<std::string>(&caller.origin);
  return origin != nullptr && *origin == std::get<RemoteContext>(context).origin;
}

bool any_matches(const std::vector<GlobPattern>& patterns, const std::string& label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& pattern) { return glob_matches(pattern, label); });
}

}  // namespace

bool grant_matches(const GrantEntry& entry, const Caller& caller) {
  // An entry with neither window nor web-view patterns matches no caller here.
  return context_matches(entry.execution_context, caller) &&
         (any_matches(entry.window_patterns, caller.window) ||
          any_matches(entry.webview_patterns, caller.webview));
}

bool denial_matches(const GrantEntry& entry, const Caller& caller) {
  return context_matches(entry.execution_context, caller);
}

void append_grants(Grants& grants, Grants more) {
  for (auto& [command, entries] : more) {
    // operator[] creates an empty list for a command not yet present; moved entries keep their
    // order behind the existing ones.
    auto& into = grants[command];
    into.insert(into.end(), std::make_move_iterator(entries.begin()),
                std::make_move_iterator(entries.end()));
  }
}

}  // namespace mivon::acl
