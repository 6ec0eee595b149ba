#pragma once

// workspaces.json: the saved servers as the program reads and writes them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "base/result.h"
#include "state/settings.h"

namespace mivon {

// The whole file: an object with `current` (optional) and `recent`, or the array [current,
// recent]. Origins are taken as written: not checked, not shortened, repeats kept.
Result<Settings> read_settings(std::string_view text);

// The `recent` list: entries as {"origin", "name"} objects or [origin, name] arrays.
Result<std::vector<Workspace>> deserialize_workspaces(const json::Value& recent);

// The file's bytes: two-space layout, no final line break.
// One workspace as the file and the command answers write it: {"origin", "name"}.
json::Value workspace_to_json(const Workspace& workspace);

std::string write_settings(const Settings& settings);

// Replaces the file as a whole, creating its folder first; a file that already holds exactly these
// bytes is left as it is (nothing written, folder not created). The error is the system's
// description; a list longer than `load_settings` reads back is refused as "File too large", and
// the file stays as it was. A regular file there that gives no list (not JSON, refused, too long,
// unreadable) is moved to `kept_unreadable_file` as the new one takes its place, replacing an
// earlier one kept there; a link, pipe or device in its place is replaced without keeping anything.
Result<void> save_settings(const Settings& settings, const std::filesystem::path& file);

// workspaces.json.unreadable, beside the file.
std::filesystem::path kept_unreadable_file(const std::filesystem::path& file);

// The file as set-up finds it; a missing, unreadable or invalid file gives empty settings.
Settings load_settings(const std::filesystem::path& file);

}  // namespace mivon
