/*
 * Parses and validates the permission JSON into PermissionData in two phases. First, each
 * manifest's command list becomes generated allow and deny permissions, and its default list and
 * named sets are stored unresolved. Once all manifests are read, check_sets resolves every set, so
 * a broken one fails the load. Only then are capabilities read, since resolving them needs every
 * manifest; each one's allowed and denied entries are appended to the static grants and denials in
 * list order. Any failure ends the load with a text naming where it happened, such as
 * "capabilities[2].windows".
 */
#include "acl/permission_data.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "json/json.h"
#include "acl/capability.h"

namespace mivon::acl {
namespace {

using json::Value;

// Every refusal starts with "permission data:" and then the location, as in: permission data:
// manifest fs has no "commands".
Error bad(const std::string& where, const std::string& what) {
  return fail("permission data: " + where + " " + what);
}

// Missing keys pass here; only keys outside the list are refused, and a value that is not an
// object is refused before its keys are looked at.
Result<void> only_keys(const Value& object, const std::string& where,
                       std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return bad(where, "must be an object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return bad(where, "has the unknown key \"" + key + "\"");
    }
  }
  return success();
}

Result<std::vector<std::string>> texts(const Value& list, const std::string& where) {
  // An empty list is accepted; a single item that is not a text refuses the whole list.
  if (!list.is_array()) return bad(where, "must be a list of texts");
  std::vector<std::string> items;
  for (const Value& item : list) {
    if (!item.is_string()) return bad(where, "must be a list of texts");
    items.push_back(item.get<std::string>());
  }
  return items;
}

// A key that may be missing stands for an empty list.
Result<std::vector<std::string>> optional_texts(const Value& object, const std::string& key,
                                                const std::string& where) {
  if (!object.contains(key)) return std::vector<std::string>{};
  return texts(object.at(key), where + "." + key);
}

// Commands become permission identifiers, which must stay free of the ":" that separates a
// manifest key from an identifier.
bool is_command_name(std::string_view command) {
  // Only lowercase letters, digits and "_" are allowed, and the empty name is refused.
  return !command.empty() && std::all_of(command.begin(), command.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Command names cannot hold "-", so this replacement never maps two different commands to one
// name: "read_file" becomes "read-file".
std::string dashed(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

Result<Manifest> read_manifest(const Value& fields, const std::string& where) {
  if (auto keys = only_keys(fields, where, {"commands", "default", "sets"}); !keys) {
    return Error{keys.error()};
  }
  if (!fields.contains("commands")) return bad(where, "has no \"commands\"");
  auto commands = texts(fields.at("commands"), where + ".commands");
  if (!commands) return Error{commands.error()};

  Manifest manifest;
  for (const std::string& command : *commands) {
    if (!is_command_name(command))
      return bad(where, "has the malformed command \"" + command + "\"");
    const std::string allow = "allow-" + dashed(command);
    const std::string deny = "deny-" + dashed(command);
    // Only the same command listed twice can collide here. Checking the allow name suffices
    // because the deny name is derived the same way; "open" listed twice is refused as "allow-open
    // twice".
    if (manifest.permissions.contains(allow)) {
      return bad(where, "has the permission " + allow + " twice");
    }
    // Example: "read_file" yields allow-read-file, which allows read_file, and deny-read-file,
    // which denies it.
    manifest.permissions.emplace(allow, Permission{allow, {command}, {}});
    manifest.permissions.emplace(deny, Permission{deny, {}, {command}});
  }
  if (fields.contains("default")) {
    auto entries = texts(fields.at("default"), where + ".default");
    if (!entries) return Error{entries.error()};
    // The entries are stored as written; check_sets resolves them once all manifests are in, and
    // the same holds for the named sets below.
    manifest.default_set = PermissionSet{"default", "", std::move(*entries)};
  }
  if (fields.contains("sets")) {
    const Value& sets = fields.at("sets");
    if (!sets.is_object()) return bad(where + ".sets", "must be an object");
    for (const auto& [name, entries] : sets.items()) {
      // "default" is reserved for the manifest's default list, which resolve_in looks up before
      // the named sets.
      if (name == "default") return bad(where + ".sets", "may not redefine \"default\"");
      auto list = texts(entries, where + ".sets." + name);
      if (!list) return Error{list.error()};
      manifest.sets.emplace(name, PermissionSet{name, "", std::move(*list)});
    }
  }
  return manifest;
}

// A set naming a permission that exists nowhere would only fail once a grant names the set, at
// run time; better to refuse the data when it is loaded.
Result<void> check_sets(const Manifests& manifests) {
  for (const auto& [key, manifest] : manifests) {
    std::vector<std::string> names;
    if (manifest.default_set) names.emplace_back("default");
    for (const auto& [name, set] : manifest.sets) names.push_back(name);
    for (const std::string& name : names) {
      // Built the way resolve_permission splits it: bare for the program's manifest, "key:name"
      // for every other one.
      const std::string identifier = key == app_manifest_key ? name : key + ":" + name;
      // Resolving also refuses a set that includes itself or names a missing manifest or
      // identifier.
      if (auto resolved = resolve_permission(manifests, identifier); !resolved) {
        return bad("set " + identifier, "is broken: " + resolved.error());
      }
    }
  }
  return success();
}

Result<Capability> read_capability(const Value& fields, const std::string& where) {
  if (auto keys = only_keys(fields, where,
                            {"identifier", "description", "local", "remoteUrls", "windows",
                             "webviews", "permissions"});
      !keys) {
    return Error{keys.error()};
  }
  Capability capability;
  // The identifier is the only required field; a missing or non-text one refuses the capability.
  if (!fields.contains("identifier") || !fields.at("identifier").is_string()) {
    return bad(where, "needs an \"identifier\" text");
  }
  capability.identifier = fields.at("identifier").get<std::string>();
  if (fields.contains("description")) {
    if (!fields.at("description").is_string()) return bad(where + ".description", "must be a text");
    capability.description = fields.at("description").get<std::string>();
  }
  if (fields.contains("local")) {
    if (!fields.at("local").is_boolean()) return bad(where + ".local", "must be true or false");
    capability.local = fields.at("local").get<bool>();
  }
  // The four lists share one rule: a missing key leaves the list empty, and a present one must be
  // a list of texts. The pointer names the capability's field to fill.
  for (auto [key, into] :
       {std::pair{"remoteUrls", &capability.remote_urls}, std::pair{"windows", &capability.windows},
        std::pair{"webviews", &capability.webviews},
        std::pair{"permissions", &capability.permissions}}) {
    auto list = optional_texts(fields, key, where);
    if (!list) return Error{list.error()};
    *into = std::move(*list);
  }
  return capability;
}

}  // namespace

Result<PermissionData> load_permission_data(std::string_view permissions_json) {
  auto document = json::read(permissions_json);
  // A JSON syntax error is passed on with the same prefix as the other refusals.
  if (!document) return fail("permission data: " + document.error());
  const Value& root = *document;
  // This also refuses a root that is not an object.
  if (auto keys = only_keys(root, "the document", {"manifests", "capabilities"}); !keys) {
    return Error{keys.error()};
  }
  if (!root.contains("manifests") || !root.at("manifests").is_object()) {
    return bad("the document", "needs a \"manifests\" object");
  }

  PermissionData data;
  // Each manifest is read on its own; references between manifests are checked only by check_sets
  // once all are in.
  for (const auto& [key, fields] : root.at("manifests").items()) {
    auto manifest = read_manifest(fields, "manifest " + key);
    if (!manifest) return Error{manifest.error()};
    data.manifests.emplace(key, std::move(*manifest));
  }
  if (auto sets = check_sets(data.manifests); !sets) return Error{sets.error()};
  // Depends only on whether the key is present, so a manifest with no commands referenced still
  // counts.
  data.has_app_manifest = data.manifests.contains(app_manifest_key);

  // A document without "capabilities" loads with empty grants and denials.
  if (root.contains("capabilities")) {
    const Value& capabilities = root.at("capabilities");
    if (!capabilities.is_array()) return bad("capabilities", "must be a list");
    for (std::size_t index = 0; index < capabilities.size(); ++index) {
      auto capability =
          read_capability(capabilities.at(index), "capabilities[" + std::to_string(index) + "]");
      if (!capability) return Error{capability.error()};
      // Capabilities are resolved against the fully loaded and checked manifests; one refused
      // capability refuses the whole document.
      auto grants = resolve_capability(data.manifests, *capability);
      if (!grants) return fail("permission data: " + grants.error());
      // Entries go behind those of earlier capabilities under the same call name.
      append_grants(data.static_grants, std::move(grants->allowed));
      append_grants(data.denied, std::move(grants->denied));
    }
  }
  return data;
}

}  // namespace mivon::acl
