/*
 * Checks the permission data the program ships and the loader behind it. shipped_permission_data
 * reads the config file through load_permission_data into a PermissionData. In that data,
 * manifests maps keys to manifests of permissions and sets, and static_grants maps commands to
 * grant entries. resolve_permission turns the identifier a grant names into the manifest-key and
 * permission pairs it reaches, following sets. Broken JSON, unknown keys and dangling names must
 * be refused with an error that names the fault.
 */
#include "acl/permission_data.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "unit/acl/shipped_permissions.h"

namespace mivon::acl {
namespace {

using testing::shipped_permission_data;

// Turns a brace list of literals into a vector of strings, the form in which expected command
// lists are compared.
std::vector<std::string> strings(std::initializer_list<const char*> items) {
  return {items.begin(), items.end()};
}

TEST(ShippedPermissions, HoldsTheManifestsOfTheProgramTheShellAndTheServices) {
  // Each test loads the file again; a failed load is reported by the helper and yields empty data,
  // so the checks below fail too.
  const PermissionData data = shipped_permission_data();
  std::set<std::string> keys;
  // Keys go into a set so the comparison ignores the order the manifests are stored in.
  for (const auto& [key, manifest] : data.manifests) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"__app-acl__", "core", "core:app", "core:event",
                                         "core:image", "core:menu", "core:path", "core:resources",
                                         "core:tray", "core:webview", "core:window", "deep-link",
                                         "opener", "updater"}));
  EXPECT_TRUE(data.has_app_manifest);
}

// Each of the ten commands gets one allow and one deny permission, named by turning underscores
// into hyphens after an allow- or deny- prefix.
TEST(ShippedPermissions, AppManifestHasAnAllowAndADenyPermissionPerCommand) {
  const PermissionData data = shipped_permission_data();
  const Manifest& app = data.manifests.at("__app-acl__");
  const struct {
    const char* command;
    const char* allow;
    const char* deny;
  } commands[] = {
      {"finish_sign_in", "allow-finish-sign-in", "deny-finish-sign-in"},
      {"forget_workspace", "allow-forget-workspace", "deny-forget-workspace"},
      {"open_html_page_link", "allow-open-html-page-link", "deny-open-html-page-link"},
      {"open_workspace", "allow-open-workspace", "deny-open-workspace"},
      {"restart_to_update", "allow-restart-to-update", "deny-restart-to-update"},
      {"reveal_download", "allow-reveal-download", "deny-reveal-download"},
      {"set_unread_count", "allow-set-unread-count", "deny-set-unread-count"},
      {"start_sign_in", "allow-start-sign-in", "deny-start-sign-in"},
      {"switch_workspace", "allow-switch-workspace", "deny-switch-workspace"},
      {"workspaces", "allow-workspaces", "deny-workspaces"},
  };
  // Ten commands times two is 20, so the manifest may hold no permission beyond the generated
  // pairs.
  EXPECT_EQ(app.permissions.size(), 20u);
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    // These checks stop the test before at() would throw on a missing identifier.
    ASSERT_TRUE(app.permissions.contains(c.allow));
    ASSERT_TRUE(app.permissions.contains(c.deny));
    const Permission& allow = app.permissions.at(c.allow);
    const Permission& deny = app.permissions.at(c.deny);
    EXPECT_EQ(allow.identifier, c.allow);
    // An allow permission lists its one command as allowed and nothing as denied; the deny
    // permission is its mirror image.
    EXPECT_EQ(allow.commands_allowed, strings({c.command}));
    EXPECT_TRUE(allow.commands_denied.empty());
    EXPECT_EQ(deny.identifier, c.deny);
    EXPECT_TRUE(deny.commands_allowed.empty());
    EXPECT_EQ(deny.commands_denied, strings({c.command}));
  }
  // The program's manifest carries no default set and no named sets, only the generated pairs.
  EXPECT_FALSE(app.default_set);
  EXPECT_TRUE(app.sets.empty());
}

TEST(ShippedPermissions, ShellAndServiceManifestsHaveDefaultSets) {
  const PermissionData data = shipped_permission_data();
  // Every manifest except the program's must carry a non-empty set called "default".
  for (const auto& [key, manifest] : data.manifests) {
    if (key == "__app-acl__") continue;
    SCOPED_TRACE(key);
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_FALSE(manifest.default_set->permissions.empty());
  }

  const Manifest& core = data.manifests.at("core");
  // The "core" manifest has no permissions of its own; its default set only names the default sets
  // of the nine core:* manifests, in this order.
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->permissions,
            strings({"core:app:default", "core:event:default", "core:image:default",
                     "core:menu:default", "core:path:default", "core:resources:default",
                     "core:tray:default", "core:webview:default", "core:window:default"}));

  const Manifest& event = data.manifests.at("core:event");
  ASSERT_TRUE(event.permissions.contains("allow-listen"));
  ASSERT_TRUE(event.permissions.contains("allow-unlisten"));
  // Spot check of one core manifest: each generated permission covers exactly its one command.
  EXPECT_EQ(event.permissions.at("allow-listen").commands_allowed, strings({"listen"}));
  EXPECT_EQ(event.permissions.at("allow-unlisten").commands_allowed, strings({"unlisten"}));
}

// Static grants come from the shipped file alone. Each of the three start-page commands has
// exactly one entry, for local pages in any window ("*") and with no web-view pattern, and the
// file denies nothing.
TEST(ShippedPermissions, StaticGrantsLetLocalPagesInEveryWindowCallTheStartPageCommands) {
  const PermissionData data = shipped_permission_data();
  std::set<std::string> commands;
  for (const auto& [command, entries] : data.static_grants) {
    SCOPED_TRACE(command);
    commands.insert(command);
    // The entry count is checked first because it guards the [0] indexing below.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<LocalContext>(entries[0].execution_context));
    ASSERT_EQ(entries[0].window_patterns.size(), 1u);
    EXPECT_EQ(entries[0].window_patterns[0].text, "*");
    EXPECT_TRUE(entries[0].webview_patterns.empty());
  }
  EXPECT_EQ(commands, (std::set<std::string>{"forget_workspace", "open_workspace", "workspaces"}));
  EXPECT_TRUE(data.denied.empty());
}

// How grants name permissions: bare in the program's manifest, "key:identifier" elsewhere, sets
// standing for what they reach.
TEST(ResolvePermission, FollowsManifestKeysAndSets) {
  const PermissionData data = shipped_permission_data();
  const struct {
    const char* identifier;
    std::vector<std::string> expected;  // "key|identifier" of each permission, in order
  } cases[] = {
      {"allow-workspaces", {"__app-acl__|allow-workspaces"}},
      {"core:event:allow-listen", {"core:event|allow-listen"}},
      {"core:event:default",
       {"core:event|allow-listen", "core:event|allow-unlisten", "core:event|allow-emit",
        "core:event|allow-emit-to"}},
      {"core:resources:default", {"core:resources|allow-close"}},
      {"deep-link:allow-is-registered", {"deep-link|allow-is-registered"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    // A bare identifier resolves only in "__app-acl__". "core:event:allow-listen" resolves under
    // key "core:event", the text before the last colon. A set such as "core:event:default" expands
    // to its four permissions in the set's order.
    auto resolved = resolve_permission(data.manifests, c.identifier);
    ASSERT_TRUE(resolved) << resolved.error();
    std::vector<std::string> found;
    // Each pair is joined with "|" so one vector comparison checks key, identifier and order
    // together.
    for (const auto& r : *resolved) found.push_back(r.manifest_key + "|" + r.permission.identifier);
    EXPECT_EQ(found, c.expected);
  }

  // The shell's default set reaches every core manifest's default set.
  auto core = resolve_permission(data.manifests, "core:default");
  ASSERT_TRUE(core) << core.error();
  std::set<std::string> keys;
  // Only which manifests are reached is checked here, as a set, not the order or count of what the
  // expansion yields.
  for (const auto& r : *core) keys.insert(r.manifest_key);
  EXPECT_EQ(keys,
            (std::set<std::string>{"core:app", "core:event", "core:image", "core:menu", "core:path",
                                   "core:resources", "core:tray", "core:webview", "core:window"}));
}

// The list covers a misspelling, an unknown manifest, a known permission under the wrong key or
// bare, an empty identifier, and sets that do not exist.
TEST(ResolvePermission, RefusesIdentifiersNoManifestHolds) {
  const PermissionData data = shipped_permission_data();
  for (const char* identifier :
       {"allow-nothing", "allow-listen", "core:event:allow-lisen", "core:nope:allow-listen",
        "core:allow-listen", "event:allow-listen", "core:event:", "__app-acl__:default",
        "default"}) {
    SCOPED_TRACE(identifier);
    auto resolved = resolve_permission(data.manifests, identifier);
    ASSERT_FALSE(resolved);
    // Only the shared phrase is required, so the rest of the message is free in how it names the
    // identifier.
    EXPECT_NE(resolved.error().find("no manifest holds the permission"), std::string::npos)
        << resolved.error();
  }
}

// Each broken text must be refused. JSON syntax errors and a repeated key carry "permission data:
// ". Schema errors name the offending key or path. A command named twice clashes on its generated
// name "allow-x-y". Capability errors start with "capability <id>: ".
TEST(LoadPermissionData, RefusesBrokenData) {
  const struct {
    const char* name;
    const char* text;
    // Text that must appear somewhere in the error; the full message is not fixed.
    const char* error_part;
  } cases[] = {
      {"malformed JSON", R"({"manifests": {)", "permission data: "},
      {"repeated key", R"({"manifests": {}, "manifests": {}})", "permission data: "},
      {"no manifests", R"({"capabilities": []})", "\"manifests\""},
      {"unknown key", R"({"manifests": {"a": {"commands": [], "defaults": []}}})", "\"defaults\""},
      {"command not a text", R"({"manifests": {"a": {"commands": [1]}}})", "manifest a.commands"},
      {"malformed command", R"({"manifests": {"a": {"commands": ["x:y"]}}})", "\"x:y\""},
      {"command twice", R"({"manifests": {"a": {"commands": ["x_y", "x_y"]}}})", "allow-x-y twice"},
      {"set naming nothing",
       R"({"manifests": {"a": {"commands": ["x"], "default": ["allow-x", "allow-y"]}}})",
       "a:allow-y"},
      {"set including itself",
       R"({"manifests": {"a": {"commands": ["x"], "default": ["s"], "sets": {"s": ["default"]}}}})",
       "includes itself"},
      {"capability naming nothing",
       R"({"manifests": {"__app-acl__": {"commands": ["x"]}},
           "capabilities": [{"identifier": "c", "local": true, "windows": ["*"],
                             "permissions": ["allow-x", "allow-y"]}]})",
       "capability c: no manifest holds the permission allow-y"},
      {"malformed window pattern",
       R"({"manifests": {"__app-acl__": {"commands": ["x"]}},
           "capabilities": [{"identifier": "c", "local": true, "windows": ["window-[0-9"],
                             "permissions": ["allow-x"]}]})",
       "capability c: malformed glob pattern \"window-[0-9\""},
      {"local not a flag",
       R"({"manifests": {}, "capabilities": [{"identifier": "c", "local": "yes"}]})",
       "capabilities[0].local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loader takes the text itself, so no file is involved in these cases.
    auto data = load_permission_data(c.text);
    ASSERT_FALSE(data);
    EXPECT_NE(data.error().find(c.error_part), std::string::npos) << data.error();
  }
}

}  // namespace
}  // namespace mivon::acl
