/*
 * Tests the recent-workspace list: how a push reorders Settings, how the current workspace and its
 * address are found, how the cloud workspace comes from the configuration, and how a view becomes
 * JSON. A push makes the pushed origin first and current, drops every other entry of that origin
 * and keeps at most eight entries. A list loaded from a file stays whole until the next push. The
 * current workspace is the first entry whose origin equals current. remember_workspace pushes in
 * memory and then writes the file, keeping the change when the write fails; the last test runs it
 * from several threads against a reader of the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "config/app_context.h"
#include "state/desktop.h"
#include "test_files.h"
#include "workspace/settings_file.h"
#include "workspace/workspace_list.h"

namespace mivon {
namespace {

// Built once on first use and shared by the tests that need a configuration for list_workspaces.
const config::Configuration& config() {
  static const config::Configuration value = [] {
    config::Configuration c;
    c.hosted_app_address = "https://cloud.mivon.test";
    c.example_host = "docs.example.com";
    return c;
  }();
  return value;
}

using workspace_test::fixture_path;
using workspace_test::read_bytes;
using workspace_test::ScratchFolder;
using workspace_test::write_bytes;

Workspace numbered(int n) {
  return {"https://w" + std::to_string(n) + ".example.com", "W" + std::to_string(n)};
}

// Both ends count: numbered_list(1, 8) gives eight entries, w1 first.
std::vector<Workspace> numbered_list(int first, int last) {
  std::vector<Workspace> list;
  for (int n = first; n <= last; ++n) list.push_back(numbered(n));
  return list;
}

TEST(WorkspaceList, Push) {
  const Workspace docs{"https://docs.example.com", "Docs"};
  const Workspace local{"http://localhost:3000", "Local"};
  const struct {
    const char* name;
    Settings before;
    Workspace pushed;
    Settings after;
  } cases[] = {
      {"into an empty list", {}, docs, {docs.origin, {docs}}},
      {"a known origin moves to the front with its new name",
       {local.origin, {local, docs}},
       {docs.origin, "Renamed"},
       {docs.origin, {{docs.origin, "Renamed"}, local}}},
      {"every repeat of the pushed origin goes, others keep theirs",
       {std::nullopt, {docs, local, {docs.origin, "Old"}, local}},
       docs,
       {docs.origin, {docs, local, local}}},
      {"the ninth origin drops the oldest",
       {"https://w1.example.com", numbered_list(1, 8)},
       numbered(9),
       {"https://w9.example.com",
        {numbered(9), numbered(1), numbered(2), numbered(3), numbered(4), numbered(5),
         numbered(6), numbered(7)}}},
      {"origins are compared byte for byte",
       {docs.origin, {docs}},
       {"https://docs.example.com/", "Slash"},
       {"https://docs.example.com/", {{"https://docs.example.com/", "Slash"}, docs}}},
  };
  // In the ninth-origin case, eight entries plus the pushed one make nine, so w8, last in the
  // list, is dropped and w9 becomes current. In the repeat case both Local entries stay, because
  // only the pushed origin is deduplicated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = c.before;
    push_recent_workspace(settings, c.pushed);
    EXPECT_EQ(settings, c.after);
  }
}

TEST(WorkspaceList, AListReadFromTheFileIsTakenWholeUntilAPush) {
  // The fixture holds twelve entries, more than a push keeps, with a later repeat of w03; loading
  // keeps them all.
  Settings settings = load_settings(fixture_path("twelve_entries.json"));
  ASSERT_EQ(settings.recent.size(), 12U);
  EXPECT_EQ(settings.recent[10], (Workspace{"https://w03.example.com", "W03 again"}));

  // The push trims the list: the new entry plus the first seven loaded ones make eight, so entries
  // from index seven on, the w03 repeat included, are gone.
  push_recent_workspace(settings, {"https://new.example.com", "New"});
  std::vector<Workspace> expected{{"https://new.example.com", "New"}};
  for (int n = 1; n <= 7; ++n) {
    // Gives "01" to "07", matching the fixture's two-digit names.
    const std::string two_digits = (n < 10 ? "0" : "") + std::to_string(n);
    expected.push_back({"https://w" + two_digits + ".example.com", "W" + two_digits});
  }
  EXPECT_EQ(settings.recent, expected);
  EXPECT_EQ(settings.current, "https://new.example.com");
}

TEST(WorkspaceList, CurrentCountsOnlyWhenAnEntryHasIt) {
  Desktop desktop("/nonexistent/workspaces.json",
                  Settings{"https://gone.example.com", {{"http://localhost:3000", "Local"}}});
  // Current names an origin no entry has, so every lookup treats it as unset, yet the view still
  // lists all entries.
  EXPECT_EQ(find_current_workspace(desktop.settings.copy()), nullptr);
  EXPECT_EQ(get_current_origin(desktop), std::nullopt);
  EXPECT_EQ(get_current_workspace_url(desktop), std::nullopt);
  EXPECT_FALSE(is_workspace_url(desktop, *url::parse("https://gone.example.com/p/x")));
  const WorkspacesView view = list_workspaces(desktop, config());
  EXPECT_EQ(view.current, std::nullopt);
  EXPECT_EQ(view.recent, desktop.settings.copy().recent);

  const Desktop none("/nonexistent/workspaces.json", Settings{});
  EXPECT_EQ(get_current_origin(none), std::nullopt);
  EXPECT_FALSE(is_workspace_url(none, *url::parse("https://docs.example.com/")));

  // A hand-edited origin that is no URL is current, but gives no address.
  const Desktop unparsable("/nonexistent/workspaces.json", Settings{"docs", {{"docs", "Docs"}}});
  EXPECT_EQ(get_current_origin(unparsable), "docs");
  EXPECT_EQ(get_current_workspace_url(unparsable), std::nullopt);
}

TEST(WorkspaceList, TheFirstEntryOfTheCurrentOriginIsCurrent) {
  const Desktop desktop("/nonexistent/workspaces.json",
                        Settings{"https://docs.example.com:8443",
                                 {{"http://localhost:3000", "Local"},
                                  {"https://docs.example.com:8443", "First"},
                                  {"https://docs.example.com:8443", "Second"}}});
  // Of two entries with the current origin, the earlier one, First, is current; its address gains
  // a trailing slash as the root path.
  EXPECT_EQ(list_workspaces(desktop, config()).current, (Workspace{"https://docs.example.com:8443", "First"}));
  EXPECT_EQ(get_current_origin(desktop), "https://docs.example.com:8443");
  const auto address = get_current_workspace_url(desktop);
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->href(), "https://docs.example.com:8443/");

  const struct {
    const char* address;
    bool inside;
  } cases[] = {
      {"https://docs.example.com:8443/p/abc?x#y", true},
      {"HTTPS://DOCS.example.com:8443", true},
      {"https://user@docs.example.com:8443/", true},
      {"https://docs.example.com/", false},
      {"http://docs.example.com:8443/", false},
      {"wss://docs.example.com:8443/", false},
      {"https://sub.docs.example.com:8443/", false},
  };
  // An address is inside when scheme, host and port match after parsing: letter case and user info
  // don't matter, but a different port, scheme or subdomain does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_workspace_url(desktop, *url::parse(c.address)), c.inside);
  }
}

TEST(WorkspaceList, TheCloudWorkspaceIsTheConfiguredHostedOrigin) {
  const struct {
    const char* address;
    std::optional<Workspace> cloud;
  } cases[] = {
      {"https://app.mivon.example/", Workspace{"https://app.mivon.example", "Mivon cloud"}},
      {"https://Cloud.Example.org:8443/app", Workspace{"https://cloud.example.org:8443", "Mivon cloud"}},
      {"http://localhost:3000", Workspace{"http://localhost:3000", "Mivon cloud"}},
      {"not an address", std::nullopt},
  };
  // The hosted address is reduced to its origin, with host lowercased, path dropped and a
  // non-default port kept, under the fixed name. An unparsable address gives none, and
  // list_workspaces passes the same value on even with empty settings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    config::Configuration config;
    config.hosted_app_address = c.address;
    config.example_host = "docs.example.com";
    EXPECT_EQ(make_cloud_workspace(config), c.cloud);
    EXPECT_EQ(list_workspaces(Desktop("/nonexistent/workspaces.json", Settings{}), config).cloud,
              c.cloud);
  }
  // The shipped configuration names the hosted service.
  const auto shipped = config::build_app_context(config::embedded_asset_table());
  ASSERT_TRUE(shipped.ok()) << shipped.error();
  EXPECT_EQ(make_cloud_workspace(shipped->config),
            (Workspace{"https://app.mivon.example", "Mivon cloud"}));
}

TEST(WorkspaceList, ViewAsJson) {
  const WorkspacesView view{Workspace{"https://docs.example.com", "a \"b\"\n/\u00e9"},
                            {{"https://docs.example.com", "a \"b\"\n/\u00e9"}, {"http://x", ""}},
                            std::nullopt};
  // Quotes and newlines are escaped, while the slash and the accented letter are written as they
  // are.
  EXPECT_EQ(json::write_compact(view_to_json(view)),
            "{\"current\":{\"origin\":\"https://docs.example.com\",\"name\":\"a \\\"b\\\"\\n/\u00e9\"},"
            "\"recent\":[{\"origin\":\"https://docs.example.com\",\"name\":\"a \\\"b\\\"\\n/\u00e9\"},"
            "{\"origin\":\"http://x\",\"name\":\"\"}],\"cloud\":null}");
  // An empty view gives nulls and an empty array rather than leaving keys out.
  EXPECT_EQ(json::write_compact(view_to_json(WorkspacesView{})),
            R"({"current":null,"recent":[],"cloud":null})");
}

TEST(WorkspaceList, RememberWritesTheListAsItIsInMemory) {
  const ScratchFolder scratch;
  // A change that stayed in memory (the set-up hook's push) is stored with the next write.
  Desktop desktop(scratch.path() / "data" / "workspaces.json",
                  Settings{"https://app.example.com", {{"https://app.example.com", "Cloud"}}});
  // The data folder does not exist yet, so this write also creates it; the file then holds the
  // pushed entry and the earlier in-memory one.
  ASSERT_TRUE(remember_workspace(desktop, {"https://docs.example.com", "Docs"}).ok());
  const Settings expected{"https://docs.example.com",
                          {{"https://docs.example.com", "Docs"}, {"https://app.example.com", "Cloud"}}};
  EXPECT_EQ(desktop.settings.copy(), expected);
  EXPECT_EQ(read_bytes(desktop.workspaces_file), write_settings(expected));
}

TEST(WorkspaceList, AFailedRememberKeepsTheChangeInMemory) {
  const ScratchFolder scratch;
  write_bytes(scratch.path() / "blocker", "");
  Desktop desktop(scratch.path() / "blocker" / "data" / "workspaces.json", Settings{});
  // The parent path is a regular file; the error text is the bare system message, without the
  // command's prefix.
  const auto remembered = remember_workspace(desktop, {"https://docs.example.com", "Docs"});
  ASSERT_FALSE(remembered.ok());
  EXPECT_EQ(remembered.error(), std::error_code(ENOTDIR, std::generic_category()).message());
  EXPECT_EQ(desktop.settings.copy(),
            (Settings{"https://docs.example.com", {{"https://docs.example.com", "Docs"}}}));
}

// Every state the file passes through is one that a single push left: the pushed origin current
// and first, no origin twice, at most eight entries, and never older than a state seen before: a
// writer's newest entry, while still listed, never goes back to an earlier push of that writer. The
// last write holds the final list.
TEST(WorkspaceList, ConcurrentRemembersNeverInterleaveTheirWrites) {
  const ScratchFolder scratch;
  Desktop desktop(scratch.path() / "workspaces.json", Settings{});
  // Origins repeat every five pushes, so each writer has five origins, twenty in all, more than
  // the eight the list keeps.
  constexpr int writers = 4;
  constexpr int pushes = 60;
  std::atomic<bool> done{false};
  std::vector<std::string> problems;

  // Only this thread adds to problems, and the main thread reads it after join.
  std::thread reader([&] {
    std::map<std::string, int> newest;  // by writer, the latest push seen in the file
    while (!done) {
      const std::string text = read_bytes(desktop.workspaces_file);
      if (text.empty()) continue;  // not written yet
      const auto read = read_settings(text);
      if (!read) {
        problems.push_back("unreadable: " + text);
        continue;
      }
      std::set<std::string> origins;
      std::map<std::string, int> listed;
      for (const Workspace& w : read->recent) {
        origins.insert(w.origin);
        // A name such as "t2-37" splits into writer "t2" and push 37; listed keeps each writer's
        // highest push in this read.
        const std::string writer = w.name.substr(0, w.name.find('-'));
        listed[writer] = std::max(listed[writer], std::stoi(w.name.substr(w.name.find('-') + 1)));
      }
      // An empty list also counts as wrong, since any written file follows at least one push.
      if (read->recent.empty() || read->current != read->recent.front().origin ||
          origins.size() != read->recent.size() || read->recent.size() > 8) {
        problems.push_back("not a state one push left: " + text);
      }
      // A writer's highest listed push must not drop below one seen in an earlier read; newest
      // keeps the maximum across reads.
      for (const auto& [writer, push] : listed) {
        if (push < newest[writer]) problems.push_back("an older list replaced a newer one: " + text);
        newest[writer] = std::max(newest[writer], push);
      }
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    // t is captured by value, since the loop variable changes while the thread runs.
    threads.emplace_back([&desktop, t] {
      for (int i = 1; i <= pushes; ++i) {
        // Appended in place: g++ 12 at -O3 misreports `"t" + std::to_string(t)` as an overlapping copy.
        std::string writer = "t";
        writer += std::to_string(t);
        const std::string origin = "https://" + writer + "-" + std::to_string(i % 5) + ".example.com";
        EXPECT_TRUE(remember_workspace(desktop, {origin, writer + "-" + std::to_string(i)}).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Set only after every writer has joined, so the file is final; the reader may still make one
  // last pass.
  done = true;
  reader.join();

  EXPECT_EQ(problems, std::vector<std::string>());
  EXPECT_EQ(read_settings(read_bytes(desktop.workspaces_file)).value(), desktop.settings.copy());
  // Twenty distinct origins exceed the cap, so the list ends full.
  EXPECT_EQ(desktop.settings.copy().recent.size(), 8U);
}

}  // namespace
}  // namespace mivon
