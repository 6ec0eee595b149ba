/*
 * Keeps the saved workspace list in the desktop state and builds the views shown to pages. Each
 * read or change runs inside desktop.settings.with, and each change saves the whole list while
 * still inside it. current is an origin string that counts only when a recent entry has that
 * origin; the cloud workspace comes from configuration on each call.
 */
#include "workspace/workspace_list.h"

#include <algorithm>
#include <utility>

#include "workspace/address.h"
#include "workspace/settings_file.h"

namespace mivon {

namespace {

constexpr std::size_t max_recent = 8;

json::Value workspace_json(const std::optional<Workspace>& workspace) {
  return workspace ? workspace_to_json(*workspace) : json::Value(nullptr);
}

void remove_origin(std::vector<Workspace>& recent, const std::string& origin) {
  // Removes every entry with that origin, not only the first, since a read file may hold repeats.
  std::erase_if(recent, [&](const Workspace& w) { return w.origin == origin; });
}

}  // namespace

json::Value view_to_json(const WorkspacesView& view) {
  json::Value recent = json::Value::array();
  for (const Workspace& workspace : view.recent) recent.push_back(workspace_json(workspace));
  json::Value value = json::Value::object();
  value["current"] = workspace_json(view.current);
  value["recent"] = std::move(recent);
  value["cloud"] = workspace_json(view.cloud);
  return value;
}

// No current, or a current origin with no matching recent entry, gives null; the first match wins.
const Workspace* find_current_workspace(const Settings& settings) {
  if (!settings.current) return nullptr;
  const auto it = std::find_if(settings.recent.begin(), settings.recent.end(),
                               [&](const Workspace& w) { return w.origin == *settings.current; });
  return it == settings.recent.end() ? nullptr : &*it;
}

void push_recent_workspace(Settings& settings, Workspace workspace) {
  // Removing first keeps one entry per origin: with [B, A, C] and A pushed, the list becomes [A,
  // B, C].
  remove_origin(settings.recent, workspace.origin);
  settings.current = workspace.origin;
  settings.recent.insert(settings.recent.begin(), std::move(workspace));
  // A new ninth origin pushes out the entry least recently pushed.
  if (settings.recent.size() > max_recent) settings.recent.resize(max_recent);
}

Result<void> remember_workspace(Desktop& desktop, Workspace workspace) {
  return desktop.settings.with([&](Settings& settings) {
    push_recent_workspace(settings, std::move(workspace));
    // Saved while the lock is held, so the file is written in the order the changes were made.
    return save_settings(settings, desktop.workspaces_file);
  });
}

Result<WorkspacesView> forget_workspace(Desktop& desktop, const config::Configuration& config,
                                        const std::string& origin) {
  const Result<void> saved = desktop.settings.with([&](Settings& settings) {
    remove_origin(settings.recent, origin);
    // current is cleared only when it was this origin; forgetting another server keeps it.
    if (settings.current == origin) settings.current.reset();
    return save_settings(settings, desktop.workspaces_file);
  });
  if (!saved) return fail("Couldn't forget this workspace: " + saved.error());
  // list_workspaces takes the settings again, after this change's lock is released.
  return list_workspaces(desktop, config);
}

WorkspacesView list_workspaces(const Desktop& desktop, const config::Configuration& config) {
  WorkspacesView view = desktop.settings.with([](const Settings& settings) {
    const Workspace* current = find_current_workspace(settings);
    return WorkspacesView{current ? std::optional<Workspace>(*current) : std::nullopt,
                          settings.recent, std::nullopt};
  });
  view.cloud = make_cloud_workspace(config);
  return view;
}

std::optional<Workspace> make_cloud_workspace(const config::Configuration& config) {
  const auto address = parse_workspace_address(config.hosted_app_address, config.example_host);
  // An unusable configured address gives no cloud entry rather than an error.
  if (!address) return std::nullopt;
  return Workspace{serialize_origin(*address), "Mivon cloud"};
}

std::optional<Workspace> find_known_workspace(const Desktop& desktop,
                                              const config::Configuration& config,
                                              const std::string& origin) {
  auto found = desktop.settings.with([&](const Settings& settings) -> std::optional<Workspace> {
    for (const Workspace& entry : settings.recent) {
      // Compared as exact text, so an origin stored with a trailing slash never matches.
      if (entry.origin == origin) return entry;
    }
    return std::nullopt;
  });
  if (found) return found;
  // A saved entry wins over the cloud one, keeping the name the server reported.
  if (auto cloud = make_cloud_workspace(config); cloud && cloud->origin == origin) return cloud;
  return std::nullopt;
}

std::optional<std::string> get_current_origin(const Desktop& desktop) {
  return desktop.settings.with([](const Settings& settings) -> std::optional<std::string> {
    const Workspace* current = find_current_workspace(settings);
    if (!current) return std::nullopt;
    return current->origin;
  });
}

std::optional<url::Url> get_current_workspace_url(const Desktop& desktop) {
  const auto origin = get_current_origin(desktop);
  if (!origin) return std::nullopt;
  return url::parse(*origin);
}

bool is_workspace_url(const Desktop& desktop, const url::Url& address) {
  // Other schemes are answered without waiting for the settings lock.
  if (address.scheme != "http" && address.scheme != "https") return false;
  const auto origin = get_current_origin(desktop);
  // Only scheme, host and port count, so any path on the current origin matches.
  return origin && *origin == serialize_origin(address);
}

}  // namespace mivon
