#pragma once

// The known servers and the current one, as the rest of the program asks about them, and the two
// page commands that show and shorten the list.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/configuration.h"
#include "json/json.h"
#include "state/desktop.h"
#include "state/settings.h"
#include "url/url.h"

namespace mivon {

// What the start page is shown.
struct WorkspacesView {
  std::optional<Workspace> current;
  std::vector<Workspace> recent;
  std::optional<Workspace> cloud;
  bool operator==(const WorkspacesView&) const = default;
};

// {"current", "recent", "cloud"}, each workspace {"origin", "name"}, absent ones null.
json::Value view_to_json(const WorkspacesView& view);

// The first entry of `recent` with the origin `current`, or null. The caller holds the lock.
const Workspace* find_current_workspace(const Settings& settings);

// Makes the workspace current and first, drops other entries of its origin and keeps at most
// eight. The caller holds the lock.
void push_recent_workspace(Settings& settings, Workspace workspace);

// Pushes the workspace and rewrites the file, holding the settings lock across the write so that
// two changes never interleave on disk. The in-memory change stays when the write fails.
Result<void> remember_workspace(Desktop& desktop, Workspace workspace);

// Removes every entry of exactly `origin` (and `current` when it is that origin), then rewrites the
// file even when nothing matched. The view after the change, or "Couldn't forget this workspace: "
// and the system's description of the write error; the in-memory change stays either way.
Result<WorkspacesView> forget_workspace(Desktop& desktop, const config::Configuration& config,
                                        const std::string& origin);

// `config` names the hosted service, whose entry the view carries as `cloud`.
WorkspacesView list_workspaces(const Desktop& desktop, const config::Configuration& config);

// The hosted service, made afresh from the configured address; none when it does not parse.
std::optional<Workspace> make_cloud_workspace(const config::Configuration& config);

// The recent entry of `origin` (a serialised origin), else the hosted service when it has that
// origin, else none.
std::optional<Workspace> find_known_workspace(const Desktop& desktop,
                                              const config::Configuration& config,
                                              const std::string& origin);

std::optional<std::string> get_current_origin(const Desktop& desktop);

// The current origin as a URL (path "/").
std::optional<url::Url> get_current_workspace_url(const Desktop& desktop);

// Whether an http or https address belongs to the current workspace's origin.
bool is_workspace_url(const Desktop& desktop, const url::Url& address);

}  // namespace mivon
