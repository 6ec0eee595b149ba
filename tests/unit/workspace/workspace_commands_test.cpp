/*
 * Checks the workspaces and forget_workspace commands as the main window's page sends them through
 * the in-memory shell and dispatch_command. Each test calls start once, then call for each
 * command. Answers are compared as compact JSON against hand-written view_json strings. The file
 * is compared against write_settings of the expected settings, and the in-memory state is checked
 * after wrong arguments and failed writes.
 */
#include <gtest/gtest.h>

#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/memory_shell.h"
#include "test_files.h"
#include "windows/app_windows.h"
#include "workspace/settings_file.h"
#include "workspace/workspace_list.h"

namespace mivon {
namespace {

using testing::MemoryShell;
using workspace_test::read_bytes;
using workspace_test::ScratchFolder;
using workspace_test::write_bytes;

// The two workspaces the tests store; docs_json and local_json below spell out the same pairs.
const Workspace docs{"https://docs.example.com", "Docs"};
const Workspace local{"http://localhost:3000", "Local"};

// The answers as pages receive them, written out rather than made by the code under test.
constexpr char docs_json[] = R"({"origin":"https://docs.example.com","name":"Docs"})";
constexpr char local_json[] = R"({"origin":"http://localhost:3000","name":"Local"})";
// The cloud entry every answer carries whatever the settings hold; it matches the cloud workspace
// the shipped configuration gives.
constexpr char cloud_json[] = R"({"origin":"https://app.mivon.example","name":"Mivon cloud"})";

std::string view_json(const std::string& current, const std::string& recent) {
  return R"({"current":)" + current + R"(,"recent":[)" + recent + R"(],"cloud":)" + cloud_json + "}";
}

// The start page in the main window calls the commands through the shell's permission check.
class WorkspaceCommands : public ::testing::Test {
 protected:
  // Must run before any call: it makes the Desktop, hands it to the app, routes commands to
  // dispatch_command and builds the main window. The settings are used as given; the file is read
  // only when a test passes load_settings.
  void start(std::filesystem::path workspaces_file, Settings settings) {
    desktop = std::make_shared<Desktop>(std::move(workspaces_file), std::move(settings));
    app.manage(desktop);
    shell->hooks.command_handler = dispatch_command;
    ASSERT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
  }

  // The payload must be valid JSON, since the parsed result is dereferenced; an answer with ok
  // false carries the error text in value.
  MemoryShell::Answer call(const std::string& command, const char* payload = "{}") {
    const auto answer = shell->invoke("main", command, *json::read(payload));
    EXPECT_TRUE(answer->answered);
    return *answer;
  }

  // Declared first so the paths below can use its folder; a test may repoint file before start.
  ScratchFolder scratch;
  std::filesystem::path file = scratch.path() / "data" / "workspaces.json";
  std::shared_ptr<MemoryShell> shell = MemoryShell::create(scratch.path() / "data");
  platform::App app = shell->app();
  std::shared_ptr<Desktop> desktop;
};

TEST_F(WorkspaceCommands, WorkspacesAnswersTheViewAndChangesNothing) {
  start(file, Settings{docs.origin, {local, docs}});
  const auto answer = call("workspaces");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(json::write_compact(answer.value),
            view_json(docs_json, std::string(local_json) + "," + docs_json));
  // Reading the list writes nothing, so the file is never created.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(WorkspaceCommands, ForgettingAnUnknownOriginStillRewritesTheFile) {
  std::filesystem::create_directories(file.parent_path());
  // A current origin followed by origin and name pairs; after each forget the file must equal what
  // write_settings gives for the same list.
  const std::string hand_edited = R"(["https://docs.example.com", [["https://docs.example.com", "Docs"], ["http://localhost:3000", "Local"]]])";
  write_bytes(file, hand_edited);
  start(file, load_settings(file));

  // Neither a trailing slash nor other letter case matches.
  for (const char* origin : {"https://unknown.example.com", "https://docs.example.com/", "HTTPS://docs.example.com"}) {
    SCOPED_TRACE(origin);
    const auto answer = call("forget_workspace", (std::string(R"({"origin": ")") + origin + "\"}").c_str());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(json::write_compact(answer.value),
              view_json(docs_json, std::string(docs_json) + "," + local_json));
    EXPECT_EQ(read_bytes(file), write_settings(Settings{docs.origin, {docs, local}}));
  }
}

TEST_F(WorkspaceCommands, ForgettingTheCurrentWorkspaceLeavesNoCurrent) {
  start(file, Settings{docs.origin, {docs, local, docs}});
  // Both Docs entries go and the unknown extra key is ignored.
  const auto answer = call("forget_workspace", R"({"origin": "https://docs.example.com", "extra": 1})");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(json::write_compact(answer.value), view_json("null", local_json));
  EXPECT_EQ(read_bytes(file), write_settings(Settings{std::nullopt, {local}}));
  EXPECT_EQ(get_current_origin(*desktop), std::nullopt);
}

TEST_F(WorkspaceCommands, ForgettingAnotherWorkspaceKeepsTheCurrentOne) {
  start(file, Settings{docs.origin, {docs, local}});
  const auto answer = call("forget_workspace", R"({"origin": "http://localhost:3000"})");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(read_bytes(file), write_settings(Settings{docs.origin, {docs}}));
  EXPECT_EQ(answer.value["current"], (json::Value{{"origin", docs.origin}, {"name", docs.name}}));
}

TEST_F(WorkspaceCommands, ForgetNeedsAStringOrigin) {
  start(file, Settings{docs.origin, {docs}});
  // Only a missing key has its exact message checked; a wrong type is checked by prefix. Neither
  // case touches the file or the settings.
  const auto missing = call("forget_workspace", R"({"host": "https://docs.example.com"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `origin` for command `forget_workspace`: command forget_workspace missing "
            "required key origin");
  const auto number = call("forget_workspace", R"({"origin": 3})");
  EXPECT_FALSE(number.ok);
  EXPECT_TRUE(number.value.get<std::string>().starts_with("invalid args `origin` for command `forget_workspace`: "));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(desktop->settings.copy(), (Settings{docs.origin, {docs}}));
}

TEST_F(WorkspaceCommands, AFailedWriteReportsTheErrorAndKeepsTheChangeInMemory) {
  // The data folder's parent is a regular file, so the folder cannot be created.
  write_bytes(scratch.path() / "blocker", "not a folder");
  // Repointed before start, so the folder must be made below a regular file and creating it fails
  // with ENOTDIR.
  file = scratch.path() / "blocker" / "data" / "workspaces.json";
  start(file, Settings{docs.origin, {docs, local}});

  const auto answer = call("forget_workspace", R"({"origin": "https://docs.example.com"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Couldn't forget this workspace: " +
                              std::error_code(ENOTDIR, std::generic_category()).message());
  EXPECT_EQ(read_bytes(scratch.path() / "blocker"), "not a folder");
  EXPECT_FALSE(std::filesystem::exists(file));

  // The forget stayed in memory despite the failed write, so the list shows no current and only
  // Local.
  const auto after = call("workspaces");
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(json::write_compact(after.value), view_json("null", local_json));
}

}  // namespace
}  // namespace mivon
