#include "workspace/settings_file.h"

#include <optional>
#include <utility>
#include <variant>

#include "base/atomic_file.h"
#include "base/read_file.h"

namespace mivon {

namespace {

bool is_index(const json::PathItem& item) { return std::holds_alternative<std::size_t>(item); }

// A repeated key fails in the settings object and in the entry objects of `recent` (under the key
// "recent", or at index 1 of the array form). Values of skipped keys are not looked into.
bool repeat_fails(const json::Path& path, std::string_view /*key*/) {
  if (path.empty()) return true;
  if (path.size() != 2 || !is_index(path[1])) return false;
  if (const auto* key = std::get_if<std::string>(&path[0])) return *key == "recent";
  return std::get<std::size_t>(path[0]) == 1;
}

Result<std::optional<std::string>> read_current(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return fail("`current` is neither a string nor null");
}

Result<Workspace> read_entry(const json::Value& entry) {
  if (entry.is_object()) {
    const auto origin = entry.find("origin");
    const auto name = entry.find("name");
    if (origin == entry.end()) return fail("an entry has no `origin`");
    if (name == entry.end()) return fail("an entry has no `name`");
    if (!origin->is_string() || !name->is_string()) return fail("an entry holds a non-string");
    return Workspace{origin->get<std::string>(), name->get<std::string>()};
  }
  if (entry.is_array()) {
    if (entry.size() != 2) return fail("an entry array does not hold exactly two strings");
    if (!entry[0].is_string() || !entry[1].is_string()) return fail("an entry holds a non-string");
    return Workspace{entry[0].get<std::string>(), entry[1].get<std::string>()};
  }
  return fail("an entry is neither an object nor an array");
}

Result<Settings> make_settings(Result<std::optional<std::string>> current, const json::Value& recent) {
  if (!current) return fail(current.error());
  auto entries = deserialize_workspaces(recent);
  if (!entries) return fail(entries.error());
  return Settings{std::move(*current), std::move(*entries)};
}

}  // namespace

Result<std::vector<Workspace>> deserialize_workspaces(const json::Value& recent) {
  if (!recent.is_array()) return fail("`recent` is not an array");
  std::vector<Workspace> entries;
  entries.reserve(recent.size());
  for (const json::Value& item : recent) {
    auto entry = read_entry(item);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<Settings> read_settings(std::string_view text) {
  const auto value = json::read(text, repeat_fails);
  if (!value) return fail(value.error());
  if (value->is_object()) {
    const auto recent = value->find("recent");
    if (recent == value->end()) return fail("no `recent` list");
    const auto current = value->find("current");
    if (current == value->end()) return make_settings(std::optional<std::string>(), *recent);
    return make_settings(read_current(*current), *recent);
  }
  if (value->is_array()) {
    if (value->size() != 2) return fail("the settings array does not hold exactly two elements");
    return make_settings(read_current((*value)[0]), (*value)[1]);
  }
  return fail("the settings are neither an object nor an array");
}

json::Value workspace_to_json(const Workspace& workspace) {
  json::Value entry = json::Value::object();
  entry["origin"] = workspace.origin;
  entry["name"] = workspace.name;
  return entry;
}

std::string write_settings(const Settings& settings) {
  json::Value recent = json::Value::array();
  for (const Workspace& workspace : settings.recent) recent.push_back(workspace_to_json(workspace));
  json::Value root = json::Value::object();
  root["current"] = settings.current ? json::Value(*settings.current) : json::Value(nullptr);
  root["recent"] = std::move(recent);
  return json::write_pretty(root);
}

Result<void> save_settings(const Settings& settings, const std::filesystem::path& file) {
  const std::string text = write_settings(settings);
  // Most saves (opening the current server at every start) store the list the file already holds;
  // leaving it alone spares the start its fsyncs and lets a read-only or full profile open it.
  const auto existing = read_whole_file(file);
  if (existing == text) return success();
  // Written beside the file and renamed over it, so that a failed or interrupted write leaves the
  // previous list in place; the helper creates the folder first and refuses a list longer than
  // the reader takes back.
  std::error_code ignored;
  const bool unreadable = existing ? !read_settings(*existing).ok()
                                   : std::filesystem::exists(std::filesystem::symlink_status(file, ignored));
  if (!unreadable) return write_file_atomically(file, text);
  // A file that gave set-up no list may still hold the user's servers (hand-edited, cut short,
  // grown too long, unreadable to them): the first save over it keeps it beside.
  return write_file_atomically_keeping(file, text, kept_unreadable_file(file));
}

std::filesystem::path kept_unreadable_file(const std::filesystem::path& file) {
  return std::filesystem::path(file.string() + ".unreadable");
}

Settings load_settings(const std::filesystem::path& file) {
  const auto text = read_whole_file(file);
  if (!text) return {};
  auto settings = read_settings(*text);
  return settings ? std::move(*settings) : Settings{};
}

}  // namespace mivon
