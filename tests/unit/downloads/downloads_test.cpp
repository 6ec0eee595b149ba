/*
 * Tests how download paths are compared, the JSON payload of a finished download, and the download
 * hook and reveal_download command running together on an in-memory shell. The Downloads fixture
 * manages a Desktop and builds two windows. finish calls the download hook that build_window
 * installed, the way the shell would. reveal sends reveal_download through dispatch_command, waits
 * for the virtual runtime to go idle, and returns what the page would receive. A successful
 * finished download that has a path emits download-finished to its own window and is recorded in
 * the Desktop's download list. reveal succeeds only for a recorded path, matched by components.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "downloads/downloads.h"
#include "main/dispatch_command.h"
#include "support/memory_shell.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"

namespace mivon {
namespace {

using testing::MemoryShell;

// Empty components and "." are dropped, except for the leading "." of a relative path. ".." is
// kept, and a root becomes a "/" component. There is no case folding, link resolution or Unicode
// normalising. So "/a//./b/" gives {"/", "a", "b"}, and "/a" never equals "a".
TEST(PathComponents, EqualWhenTheComponentListsAre) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", "/home/u/Downloads/report.pdf", true},
      {"/home/u/Downloads/report.pdf", "/home/u//Downloads/report.pdf", true},
      {"/home/u/Downloads/report.pdf", "//home/u/Downloads///report.pdf", true},
      {"/home/u/Downloads/report.pdf", "/home/u/./Downloads/report.pdf", true},
      {"/home/u/Downloads/report.pdf", "/./home/u/Downloads/./report.pdf/", true},
      {"/home/u/Downloads", "/home/u/Downloads/", true},
      {"./a/b", "./a/./b", true},
      {"/home/u/Downloads/report.pdf", "/home/u/Downloads/x/../report.pdf", false},
      {"/home/u/Downloads/report.pdf", "/home/u/Downloads/Report.pdf", false},
      {"/home/u/Downloads/report.pdf", "home/u/Downloads/report.pdf", false},
      {"./a/b", "a/b", false},  // a leading "." of a relative path stays
      {"/a/b", "/a/b/..", false},
      {"/", "//", true},
      // One file, reached through a link in the path: the text differs, so the paths do.
      {"/home/u/Downloads/report.pdf", "/home/u/dl-link/report.pdf", false},
      // NFC and NFD spellings of one name are not folded.
      {"/d/caf\xc3\xa9", "/d/cafe\xcc\x81", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_components(c.a) == path_components(c.b), c.equal) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(path_components("/a//./b/"), (PathComponents{"/", "a", "b"}));
  EXPECT_EQ(path_components("./a"), (PathComponents{".", "a"}));
  EXPECT_EQ(path_components("a/../b"), (PathComponents{"a", "..", "b"}));
}

// name is the last component. It is empty for "/" and for a path ending in "..", and "/d/x/" still
// gives "x". Quotes, backslashes and control bytes are escaped as JSON requires, and valid UTF-8
// is written unchanged. An invalid byte is replaced in both the name and the path.
TEST(DownloadFinishedPayload, EscapedOnlyAsJsonRequires) {
  struct Case {
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", R"({"name":"report.pdf","path":"/home/u/Downloads/report.pdf"})"},
      {"/d/say \"hi\".txt", R"({"name":"say \"hi\".txt","path":"/d/say \"hi\".txt"})"},
      {"/d/back\\slash", R"({"name":"back\\slash","path":"/d/back\\slash"})"},
      {"/d/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.pdf", "{\"name\":\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.pdf\",\"path\":\"/d/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.pdf\"}"},
      {"/d/bad\xff.bin", "{\"name\":\"bad\xef\xbf\xbd.bin\",\"path\":\"/d/bad\xef\xbf\xbd.bin\"}"},
      {"/d/tab\there\x01", R"({"name":"tab\there\u0001","path":"/d/tab\there\u0001"})"},
      {"/d/sub/..", R"({"name":"","path":"/d/sub/.."})"},
      {"/", R"({"name":"","path":"/"})"},
      {"/d/x/", R"({"name":"x","path":"/d/x/"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_compact(download_finished_payload(c.path)), c.written) << c.path;
  }
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace file does not exist, so the Desktop starts with default Settings and an empty
    // download list.
    app.manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", Settings{}));
    ASSERT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
    // Two windows let the tests check that the event goes to the label of the window that finished
    // the download.
    ASSERT_TRUE(build_window(app, "window-1", *url::parse("https://docs.example.com/")).ok());
  }

  std::filesystem::path make_file(const std::string& name) {
    const auto path = scratch.path() / name;
    std::ofstream(path) << "data";
    return path;
  }

  // Returns what the hook returns. The URL is fixed because only the path and success flag matter
  // to these tests.
  bool finish(const std::string& label, std::optional<std::filesystem::path> path, bool success = true) {
    platform::DownloadEvent event;
    event.kind = platform::DownloadEvent::Kind::finished;
    event.url = *url::parse("https://docs.example.com/files/report.pdf");
    event.path = std::move(path);
    event.success = success;
    // The hook that build_window installed, as the shell would call it.
    const auto window = shell->memory_window(label);
    return window->spec().hooks.download(shell->window(label), event);
  }

  platform::CommandCall call(json::Value arguments, platform::Responder responder) {
    platform::CommandCall made;
    made.name = "reveal_download";
    made.payload = std::move(arguments);
    // Every call comes from "main", even when another window finished the download.
    // AFinishedDownloadGoesToItsWindowsLabelAndCanBeRevealed relies on this to reveal from main a
    // file finished in window-1.
    made.window = shell->window("main");
    made.responder = std::move(responder);
    return made;
  }

  // A page's reveal_download call through the dispatcher, answered as the page would see it.
  std::pair<bool, json::Value> reveal(const std::string& path) {
    // The pair starts as (false, "unanswered"), so a responder that is never called shows up as a
    // failed answer.
    auto outcome = std::make_shared<std::pair<bool, json::Value>>(false, json::Value("unanswered"));
    // The responder captures the shared pair, so its copy held by the dispatcher writes into the
    // same pair the test reads.
    platform::Responder responder([outcome](bool ok, const json::Value& value) {
      *outcome = {ok, value};
    });
    EXPECT_TRUE(dispatch_command(call(json::Value{{"path", path}}, responder)));
    // The answer is produced on the virtual runtime, so the pair is read only once the runtime is
    // idle.
    shell->virtual_runtime().wait_idle();
    return *outcome;
  }

  // Members are initialised in declaration order, so shell exists before app is taken from it.
  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
  platform::App app = shell->app();
  testing::ScratchFolder scratch;
};

// A requested download is allowed and its destination is left unchanged. Nothing is emitted or
// recorded until the download finishes.
TEST_F(Downloads, EveryRequestedDownloadIsAllowedAndItsDestinationKept) {
  platform::DownloadEvent event;
  event.kind = platform::DownloadEvent::Kind::requested;
  event.url = *url::parse("https://docs.example.com/files/report.pdf");
  event.destination = "/home/u/Downloads/report.pdf";
  EXPECT_TRUE(shell->memory_window("main")->spec().hooks.download(shell->window("main"), event));
  EXPECT_EQ(event.destination, "/home/u/Downloads/report.pdf");
  EXPECT_TRUE(shell->emitted().empty());
  EXPECT_TRUE(app.state<Desktop>()->downloads.copy().empty());
}

TEST_F(Downloads, AFinishedDownloadGoesToItsWindowsLabelAndCanBeRevealed) {
  const auto file = make_file("report.pdf");
  EXPECT_TRUE(finish("window-1", file));
  const auto events = shell->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "window-1");
  EXPECT_EQ(events[0].event, "download-finished");
  EXPECT_EQ(events[0].payload, (json::Value{{"name", "report.pdf"}, {"path", file.string()}}));

  // A successful reveal answers with JSON null, and the opener is asked to show the file.
  const auto [ok, value] = reveal(file.string());
  EXPECT_TRUE(ok) << value;
  EXPECT_EQ(value, json::Value(nullptr));
  EXPECT_EQ(shell->memory_opener().revealed(), (std::vector<std::filesystem::path>{file}));
}

// The "//" and "/./" spellings match by components. The ".." and link spellings reach the same
// file but are refused, because no file-system lookup is made.
TEST_F(Downloads, RevealMatchesByComponentsNotByFile) {
  std::filesystem::create_directory(scratch.path() / "sub");
  const auto file = make_file("report.pdf");
  std::filesystem::create_directory_symlink(scratch.path(), scratch.path() / "link");
  ASSERT_TRUE(finish("main", file));
  const std::string folder = scratch.path().string();
  struct Case {
    std::string path;
    bool revealed;
  };
  const Case cases[] = {
      {folder + "//report.pdf", true},
      {folder + "/./report.pdf", true},
      {folder + "/sub/../report.pdf", false},
      {folder + "/link/report.pdf", false},
      {folder + "/other.pdf", false},
  };
  for (const Case& c : cases) {
    const auto [ok, value] = reveal(c.path);
    if (c.revealed) {
      EXPECT_TRUE(ok) << c.path << ": " << value;
    } else {
      EXPECT_EQ(std::make_pair(ok, value), std::make_pair(false, json::Value("Mivon didn't download that file.")))
          << c.path;
    }
  }
  // Revealed as the canonical path, whatever spelling the page used.
  EXPECT_EQ(shell->memory_opener().revealed(), (std::vector<std::filesystem::path>{file, file}));
}

// The second finish uses a "/./" spelling of the same path. Both finishes emit an event, but the
// list compares by components and holds one entry.
TEST_F(Downloads, TheSamePathTwiceGivesTwoEventsAndOneEntry) {
  const auto file = make_file("report.pdf");
  ASSERT_TRUE(finish("main", file));
  std::filesystem::remove(file);
  make_file("report.pdf");
  ASSERT_TRUE(finish("main", scratch.path() / "." / "report.pdf"));
  EXPECT_EQ(shell->emitted().size(), 2u);
  EXPECT_EQ(app.state<Desktop>()->downloads.copy().size(), 1u);
}

// A failed download and a download without a path are both accepted by the hook, and both are
// neither emitted nor recorded.
TEST_F(Downloads, FailedOrPathlessDownloadsAreNotRecorded) {
  const auto file = make_file("report.pdf");
  EXPECT_TRUE(finish("main", file, false));
  EXPECT_TRUE(finish("main", std::nullopt, true));
  EXPECT_TRUE(shell->emitted().empty());
  EXPECT_EQ(reveal(file.string()), std::make_pair(false, json::Value("Mivon didn't download that file.")));
}

TEST_F(Downloads, NothingDownloadedYetMeansNothingToReveal) {
  EXPECT_EQ(reveal(make_file("x").string()), std::make_pair(false, json::Value("Mivon didn't download that file.")));
}

// A failing opener and a deleted file give the same error, and neither is added to the opener's
// revealed list.
TEST_F(Downloads, ADeletedFileOrAFailingFileManagerCannotBeShown) {
  const auto file = make_file("report.pdf");
  ASSERT_TRUE(finish("main", file));
  shell->memory_opener().set_failing(true);
  EXPECT_EQ(reveal(file.string()), std::make_pair(false, json::Value("Couldn't show the file.")));
  shell->memory_opener().set_failing(false);
  std::filesystem::remove(file);
  EXPECT_EQ(reveal(file.string()), std::make_pair(false, json::Value("Couldn't show the file.")));
  EXPECT_TRUE(shell->memory_opener().revealed().empty());
}

// The failed send to main is dropped. The hook still returns true and the download is still
// recorded, so it can be revealed.
TEST_F(Downloads, AFailedEventSendIsDropped) {
  shell->fail("emit_to", "main");
  const auto file = make_file("report.pdf");
  EXPECT_TRUE(finish("main", file));
  EXPECT_TRUE(reveal(file.string()).first);
}

// A number where a string is expected fails argument checking. dispatch_command still returns
// true, and the responder receives the error text.
TEST_F(Downloads, ThePathArgumentIsRequired) {
  auto outcome = std::make_shared<std::pair<bool, json::Value>>();
  platform::Responder responder([outcome](bool ok, const json::Value& value) { *outcome = {ok, value}; });
  ASSERT_TRUE(dispatch_command(call(json::Value{{"path", 3}}, responder)));
  shell->virtual_runtime().wait_idle();
  EXPECT_FALSE(outcome->first);
  EXPECT_NE(outcome->second.get<std::string>().find("invalid args `path` for command `reveal_download`"),
            std::string::npos)
      << outcome->second;
}

}  // namespace
}  // namespace mivon
