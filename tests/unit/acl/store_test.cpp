/*
 * Checks AclStore, built from the shipped permission data. Its check(command, caller) decides a
 * call, and add_capability takes new grants at run time. A Caller carries an origin, which is
 * LocalOrigin for the program's own pages or an origin string, plus a window label and a web-view
 * label. Commands of other manifests are written "key|command". The tests trace a store before and
 * after a workspace grant, refused capabilities that leave the store unchanged, the meaning of
 * each capability field, and grants added while other threads check.
 */
#include "acl/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "unit/acl/shipped_permissions.h"

namespace mivon::acl {
namespace {

using testing::shipped_permission_data;

// The one workspace origin most cases grant and call from: scheme and host, with no port and no
// trailing slash.
constexpr const char* docs = "https://docs.example.com";

// These helpers use the window label as the web-view label too, so window and web-view patterns
// see the same name.
Caller local(const char* window) { return Caller{LocalOrigin{}, window, window}; }

Caller remote(const char* origin, const char* window) {
  return Caller{std::string(origin), window, window};
}

// Renders a caller for trace output, with "local" standing for LocalOrigin.
std::string describe(const Caller& caller) {
  const auto* origin = std::get_if<std::string>(&caller.origin);
  return (origin ? *origin : std::string("local")) + " in " + caller.window;
}

// The grant a workspace origin receives when a window is first sent there.
Capability workspace_capability(const std::string& origin) {
  // The grant covers local pages as well as the origin, in every window. It names two core:event
  // permissions by key and seven program permissions bare. The start-page commands are left out,
  // so a workspace page cannot call them.
  return Capability{
      .identifier = "workspace-" + origin,
      .description = "",
      .remote_urls = {origin},
      .local = true,
      .windows = {"*"},
      .webviews = {},
      .permissions = {"core:event:allow-listen", "core:event:allow-unlisten",
                      "allow-switch-workspace", "allow-start-sign-in", "allow-finish-sign-in",
                      "allow-set-unread-count", "allow-reveal-download",
                      "allow-open-html-page-link", "allow-restart-to-update"}};
}

// The commands the static grants let local pages call with no capability added.
const std::vector<std::string> start_page_commands = {"workspaces", "open_workspace",
                                                      "forget_workspace"};
// The commands a workspace grant opens; the core:event ones are written in "key|command" form.
const std::vector<std::string> workspace_commands = {
    "switch_workspace",  "start_sign_in",     "finish_sign_in",
    "set_unread_count",  "reveal_download",   "open_html_page_link",
    "restart_to_update", "core:event|listen", "core:event|unlisten"};

// The exact refusal text that check gives; comparing it whole makes any other error stand out.
std::string refusal(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

void expect_allowed(const AclStore& store, const std::string& command, const Caller& caller,
                    bool allowed) {
  SCOPED_TRACE(command + " from " + describe(caller));
  const auto result = store.check(command, caller);
  if (allowed) {
    EXPECT_TRUE(result) << result.error();
  } else {
    // The test stops here so that error() is never read from a success.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refusal(command));
  }
}

class AclStoreTest : public ::testing::Test {
 protected:
  // Each test gets its own freshly loaded copy of the shipped data, and every store is built from
  // it.
  const PermissionData data = shipped_permission_data();
};

TEST_F(AclStoreTest, ChecksCallsBeforeAndAfterAWorkspaceGrant) {
  // Two stores come from the same data, one as loaded and one after the workspace grant, so each
  // row picks its stage and row order does not matter.
  AclStore before_grant(data);
  AclStore after_grant(data);
  ASSERT_TRUE(after_grant.add_capability(workspace_capability(docs)));

  enum Stage { before, after };
  enum Verdict { refused, allowed };
  const struct {
    const char* name;
    Stage stage;
    Caller caller;
    std::vector<std::string> commands;
    Verdict verdict;
  } cases[] = {
    {"start page, main window", before, local("main"), start_page_commands, allowed},
    {"start page, further window", before, local("window-7"), start_page_commands, allowed},
    {"start page before a grant", before, local("main"),
     {"switch_workspace", "set_unread_count", "restart_to_update", "core:event|listen"}, refused},
    {"page of an ungranted origin", before, remote(docs, "main"),
     {"workspaces", "open_workspace", "switch_workspace", "core:event|listen"}, refused},

    {"start page keeps its commands", after, local("main"), start_page_commands, allowed},
    {"start page", after, local("main"), workspace_commands, allowed},
    {"start page, further window", after, local("window-7"), workspace_commands, allowed},
    {"workspace page", after, remote(docs, "main"), workspace_commands, allowed},
    {"workspace page, further window", after, remote(docs, "window-3"), workspace_commands,
     allowed},
    {"workspace page calling start page commands", after, remote(docs, "main"),
     start_page_commands, refused},
    {"other shell commands", after, remote(docs, "main"),
     {"core:event|emit", "core:event|emit_to", "core:window|close", "core:app|version",
      "opener|open_url", "updater|install"}, refused},
    {"other shell commands from the start page", after, local("main"),
     {"core:event|emit", "core:window|close"}, refused},
    {"shell command under another name", after, remote(docs, "main"),
     {"listen", "event|listen", "core:event:listen", "core|listen"}, refused},
    {"http origin of the same host", after, remote("http://docs.example.com", "main"),
     {"switch_workspace", "core:event|listen"}, refused},
    {"same host on another port", after, remote("https://docs.example.com:8443", "main"),
     {"switch_workspace", "core:event|listen"}, refused},
    {"origin text in another case", after, remote("https://DOCS.example.com", "main"),
     {"switch_workspace"}, refused},
    {"subdomain", after, remote("https://evil.docs.example.com", "main"), {"switch_workspace"},
     refused},
    {"origin with a trailing slash", after, remote("https://docs.example.com/", "main"),
     {"switch_workspace"}, refused},
    {"another origin", after, remote("https://other.example.com", "main"),
     {"workspaces", "switch_workspace"}, refused},
    {"command named in another case", after, local("main"),
     {"Workspaces", "SWITCH_WORKSPACE", "workspaces "}, refused},
  };
  // After the grant the remote origin must match exactly: http, another port, other letter case, a
  // subdomain and a trailing slash are all refused, and command names match only exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& command : c.commands) {
      expect_allowed(c.stage == before ? before_grant : after_grant, command, c.caller,
                     c.verdict == allowed);
    }
  }
}

// A capability spoiled in one way must be refused with "capability <identifier>: " at the start of
// the message and the offending text inside it. It also must grant none of its valid permissions.
TEST_F(AclStoreTest, RefusedCapabilityChangesNothing) {
  const struct {
    const char* name;
    // A captureless lambda converted to a function pointer; it changes a fresh workspace
    // capability in one way.
    void (*spoil)(Capability&);
    const char* error_part;
  } cases[] = {
      {"unknown bare identifier",
       [](Capability& c) { c.permissions.emplace_back("allow-nothing"); }, "allow-nothing"},
      {"unknown permission of a known manifest",
       [](Capability& c) { c.permissions.emplace_back("core:event:allow-lisen"); },
       "core:event:allow-lisen"},
      {"unknown manifest",
       [](Capability& c) { c.permissions.emplace_back("core:nope:allow-listen"); },
       "core:nope:allow-listen"},
      {"malformed window pattern", [](Capability& c) { c.windows.emplace_back("[main"); }, "[main"},
      {"malformed web-view pattern", [](Capability& c) { c.webviews.emplace_back("main\\"); },
       "main\\"},
      {"remote URL that is not an origin",
       [](Capability& c) { c.remote_urls = {"https://docs.example.com/"}; },
       "https://docs.example.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AclStore store(data);
    Capability capability = workspace_capability(docs);
    c.spoil(capability);
    const auto added = store.add_capability(capability);
    ASSERT_FALSE(added);
    // rfind from position 0 returning 0 means the message begins with the prefix.
    EXPECT_EQ(added.error().rfind("capability " + capability.identifier + ": ", 0), 0u)
        << added.error();
    EXPECT_NE(added.error().find(c.error_part), std::string::npos) << added.error();
    // Neither a local nor a remote caller gets any workspace command, so none of the refused
    // capability's valid permissions took effect.
    for (const Caller& caller : {local("main"), remote(docs, "main")}) {
      for (const std::string& command : workspace_commands) {
        expect_allowed(store, command, caller, false);
      }
    }
  }
}

// What the fields of a capability mean, each on a store holding only the static grants besides.
TEST_F(AclStoreTest, CapabilityFieldsDecideWhoIsCovered) {
  // A capability for local pages only, in the given windows, with one permission; the other fields
  // keep their defaults.
  const auto in_windows = [](std::vector<std::string> windows, const char* permission) {
    return Capability{.local = true, .windows = std::move(windows), .permissions = {permission}};
  };
  enum Verdict { refused, allowed };
  // A deny overrides the static grant for "workspaces" even in a window its pattern misses. A deny
  // naming only a remote origin leaves local pages alone. A web-view pattern alone covers a caller
  // whose web-view label matches, with no window pattern given.
  const struct {
    const char* name;
    Capability capability;
    const char* command;
    Caller caller;
    Verdict verdict;
  } cases[] = {
    {"a deny permission overrides a grant", in_windows({"*"}, "deny-workspaces"), "workspaces",
     local("main"), refused},
    {"a deny permission covers its pages in every window", in_windows({"window-*"}, "deny-workspaces"),
     "workspaces", local("main"), refused},
    {"a deny permission covers only its pages",
     {.remote_urls = {docs}, .windows = {"*"}, .permissions = {"deny-workspaces"}},
     "workspaces", local("main"), allowed},
    {"a deny permission in a covered window", in_windows({"window-*"}, "deny-workspaces"),
     "workspaces", local("window-7"), refused},
    {"window pattern not matching", in_windows({"window-*"}, "allow-switch-workspace"),
     "switch_workspace", local("main"), refused},
    {"web-view pattern matching",
     {.local = true, .webviews = {"preview-*"}, .permissions = {"allow-switch-workspace"}},
     "switch_workspace", Caller{LocalOrigin{}, "main", "preview-2"}, allowed},
    {"web-view pattern not matching",
     {.local = true, .webviews = {"preview-*"}, .permissions = {"allow-switch-workspace"}},
     "switch_workspace", local("main"), refused},
    {"remote only does not cover local pages",
     {.remote_urls = {docs}, .windows = {"*"}, .permissions = {"allow-switch-workspace"}},
     "switch_workspace", local("main"), refused},
    {"a set grants what it reaches", in_windows({"*"}, "core:event:default"),
     "core:event|emit_to", local("main"), allowed},
    {"the shell's default set reaches the core manifests", in_windows({"*"}, "core:default"),
     "core:window|title", local("main"), allowed},
    {"a service permission",
     {.remote_urls = {docs}, .windows = {"*"}, .permissions = {"opener:allow-open-url"}},
     "opener|open_url", remote(docs, "main"), allowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per row, so only the static grants and this one capability apply.
    AclStore store(data);
    const auto added = store.add_capability(c.capability);
    ASSERT_TRUE(added) << added.error();
    expect_allowed(store, c.command, c.caller, c.verdict == allowed);
  }
}

// Four writers each add 50 distinct origin grants while four readers check. Every add must
// succeed. A remote check must either pass or give the exact refusal, and a local start-page check
// must never fail.
TEST_F(AclStoreTest, GrantsAddedWhileOtherThreadsCheck) {
  AclStore store(data);
  constexpr int writers = 4;
  constexpr int grants_per_writer = 50;
  const auto origin = [](int writer, int index) {
    return "https://w" + std::to_string(writer) + "-" + std::to_string(index) + ".example.com";
  };

  // A shared count of writers still running; readers keep going while it is above zero.
  std::atomic<int> writers_left = writers;
  std::atomic<int> unexpected = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < grants_per_writer; ++i) {
        if (!store.add_capability(workspace_capability(origin(w, i)))) ++unexpected;
      }
      --writers_left;
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      // Readers run at least 10 rounds and keep going until every writer is done, so checks
      // overlap the writes.
      for (int round = 0; writers_left > 0 || round < 10; ++round) {
        // Reader r probes writer r % 4's origins, with round % 50 cycling the index (round 53
        // gives index 3), so it hits origins both before and after their grant lands.
        const std::string page = origin(r % writers, round % grants_per_writer);
        const auto result = store.check("switch_workspace", Caller{page, "main", "main"});
        // A refusal is fine mid-run because the grant may not have landed yet; any other error
        // text counts as unexpected.
        if (!result && result.error() != refusal("switch_workspace")) ++unexpected;
        if (!store.check("workspaces", local("main"))) ++unexpected;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(unexpected, 0);
  // After the join, all 200 grants must be in effect.
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < grants_per_writer; ++i) {
      expect_allowed(store, "switch_workspace", remote(origin(w, i).c_str(), "main"), true);
    }
  }
  // Writers are numbered 0 to 3, so w9's origin was never granted and must still be refused.
  expect_allowed(store, "switch_workspace", remote("https://w9-0.example.com", "main"), false);
}

}  // namespace
}  // namespace mivon::acl
