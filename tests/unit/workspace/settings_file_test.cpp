/*
 * Tests the settings file that holds a current workspace origin and a list of recent workspaces,
 * through four entry points. read_settings parses text, write_settings renders one fixed layout,
 * save_settings puts a list on disk, and load_settings reads one back, falling back to empty
 * settings. The reading cases pin which JSON shapes are accepted: an object or a two-element
 * array, with strict rules on repeated keys, value types and trailing text. The saving cases check
 * four things: an unchanged file is left untouched, a failed or refused save keeps the old bytes,
 * a file that yields no list is moved to a kept copy only after the new list lands, and
 * non-regular files are replaced. Each disk test works in its own ScratchFolder and compares bytes
 * against fixture files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "base/read_file.h"

#include "support/file_size_limit.h"
#include "workspace/settings_file.h"
#include "test_files.h"

namespace mivon {
namespace {

using workspace_test::fixture;
using workspace_test::read_bytes;
using workspace_test::ScratchFolder;
using workspace_test::write_bytes;
using testing::FileSizeLimit;

// Expected entries shared by the cases, written as origin then name.
const Workspace docs{"https://docs.example.com", "Docs"};
const Workspace local{"http://localhost:3000", "Local"};

// The three entries of three_workspaces.json.
Settings three_workspaces() {
  // The names hold a quote, a newline, a control byte, a tab, a backslash, a slash and accented
  // letters, and one name is empty, so writing and reading back must escape and unescape them
  // exactly; the first origin also serves as current.
  return {"https://docs.example.com",
          {{"https://docs.example.com", "Team \"Docs\"\nWiki"},
           {"http://localhost:3000", "\x01\t\\ a/b \u00dcn\u00efc\u00f8d\u00e9"},
           {"http://[::1]:8080", ""}}};
}

TEST(SettingsFile, Reading) {
  const struct {
    const char* name;
    std::string text;
    std::optional<Settings> expected;  // none: the read fails
  } cases[] = {
      {"object form", R"({"current": "https://docs.example.com", "recent": [{"origin": "https://docs.example.com", "name": "Docs"}]})",
       Settings{docs.origin, {docs}}},
      {"two entries of one origin are both kept",
       R"({"current": null, "recent": [{"origin": "https://docs.example.com", "name": "Docs"}, {"origin": "https://docs.example.com", "name": "Old"}]})",
       Settings{std::nullopt, {docs, {docs.origin, "Old"}}}},
      {"current missing from recent is kept as read",
       R"({"current": "https://gone.example.com", "recent": [{"origin": "http://localhost:3000", "name": "Local"}]})",
       Settings{"https://gone.example.com", {local}}},
      {"origins are not checked", R"({"current": "not an origin/", "recent": [["", ""]]})",
       Settings{"not an origin/", {{"", ""}}}},
      {"no current key", R"({"recent": []})", Settings{}},
      {"no recent key", R"({"current": null})", std::nullopt},
      {"array form, empty", "[null, []]", Settings{}},
      {"array form with entries", R"(["http://localhost:3000", [{"origin": "http://localhost:3000", "name": "Local"}, ["https://docs.example.com", "Docs"]]])",
       Settings{local.origin, {local, docs}}},
      {"entry arrays", R"({"recent": [["https://docs.example.com", "Docs"], ["http://localhost:3000", "Local"]]})",
       Settings{std::nullopt, {docs, local}}},
      {"white space around the value", " \t\r\n{\"recent\": []}\n\r\t ", Settings{}},
      {"byte-order mark", "\xEF\xBB\xBF{\"recent\": []}", std::nullopt},
      {"a second value", R"({"recent": []} {"recent": []})", std::nullopt},
      {"text after the value", R"({"recent": []}x)", std::nullopt},
      {"empty text", "", std::nullopt},
      {"repeated top-level key", R"({"recent": [], "recent": []})", std::nullopt},
      {"repeated current", R"({"current": null, "current": null, "recent": []})", std::nullopt},
      {"repeated unknown top-level key", R"({"recent": [], "extra": 1, "extra": 1})", std::nullopt},
      {"repeated key in an entry", R"({"recent": [{"origin": "a", "name": "b", "origin": "a"}]})", std::nullopt},
      {"repeated unknown key in an entry", R"({"recent": [{"origin": "a", "name": "b", "x": 1, "x": 2}]})", std::nullopt},
      {"repeated key in an entry of the array form", R"([null, [{"origin": "a", "name": "b", "name": "c"}]])", std::nullopt},
      {"repeated key inside a skipped value", R"({"recent": [{"origin": "a", "name": "b", "x": {"k": 1, "k": 2}}], "y": {"k": 1, "k": 2}})",
       Settings{std::nullopt, {{"a", "b"}}}},
      {"unknown keys of any type are skipped",
       R"({"a": null, "b": true, "current": "x", "c": 1.5, "d": "s", "recent": [{"e": [1, {"f": null}], "origin": "x", "g": -3, "name": "y", "h": {}}], "i": [[]]})",
       Settings{"x", {{"x", "y"}}}},
      {"keys are compared with case", R"({"Current": "x", "recent": []})", Settings{}},
      {"only the exact recent key counts", R"({"Recent": []})", std::nullopt},
      {"a number as current", R"({"current": 1, "recent": []})", std::nullopt},
      {"a boolean as current", R"({"current": false, "recent": []})", std::nullopt},
      {"a number as origin", R"({"recent": [{"origin": 1, "name": "b"}]})", std::nullopt},
      {"null as name", R"({"recent": [{"origin": "a", "name": null}]})", std::nullopt},
      {"a number in an entry array", R"({"recent": [["a", 2]]})", std::nullopt},
      {"a third element in an entry array", R"({"recent": [["a", "b", "c"]]})", std::nullopt},
      {"one element in an entry array", R"({"recent": [["a"]]})", std::nullopt},
      {"no origin", R"({"recent": [{"name": "b"}]})", std::nullopt},
      {"no name", R"({"recent": [{"origin": "a"}]})", std::nullopt},
      {"an entry that is a string", R"({"recent": ["a"]})", std::nullopt},
      {"recent as an object", R"({"recent": {}})", std::nullopt},
      {"recent null", R"({"recent": null})", std::nullopt},
      {"array form with three elements", "[null, [], []]", std::nullopt},
      {"array form with one element", "[[]]", std::nullopt},
      {"array form with a number as current", "[1, []]", std::nullopt},
      {"a string", R"("recent")", std::nullopt},
      {"invalid UTF-8 in a name", "{\"recent\": [[\"a\", \"\xC3\x28\"]]}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_settings(c.text);
    // ASSERT rather than EXPECT, because when the outcome differs from the table, dereferencing
    // the result below would read a value that is not there; the error text is streamed only when
    // the read failed.
    ASSERT_EQ(read.ok(), c.expected.has_value()) << (read ? "" : read.error());
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected);
    }
  }
}

// The whole output is compared with the fixtures, so any change to spacing, key order or escaping
// in the writer fails here until the fixture is changed to match.
TEST(SettingsFile, WritesTheLayoutByteForByte) {
  EXPECT_EQ(write_settings(three_workspaces()), fixture("three_workspaces.json"));
  EXPECT_EQ(write_settings(Settings{}), fixture("empty_list.json"));
}

// Round trip of the same fixtures: the reader must undo each of the writer's escapes, giving back
// the three entries unchanged.
TEST(SettingsFile, EscapedNamesReadBackUnchanged) {
  const auto read = read_settings(fixture("three_workspaces.json"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, three_workspaces());
  EXPECT_EQ(*read_settings(fixture("empty_list.json")), Settings{});
}

// The target sits two folders deep under folders that do not exist yet, so save_settings has to
// create the missing parents itself.
TEST(SettingsFile, SaveCreatesTheFolderAndWritesTheLayout) {
  const ScratchFolder scratch;
  const auto file = scratch.path() / "a" / "b" / "workspaces.json";
  ASSERT_TRUE(save_settings(three_workspaces(), file).ok());
  EXPECT_EQ(read_bytes(file), fixture("three_workspaces.json"));

  // A shorter list replaces the whole file.
  ASSERT_TRUE(save_settings(Settings{}, file).ok());
  EXPECT_EQ(read_bytes(file), fixture("empty_list.json"));
}

// The file as it stands on disk: which file it is and when it was last written.
struct FileStamp {
  // A different inode means the path now names another file, as replacing it would give; a
  // different modification time means it was written in place.
  ino_t inode = 0;
  timespec modified{};
  // Seconds and nanoseconds are compared one by one because timespec has no equality operator of
  // its own.
  bool operator==(const FileStamp& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileStamp stamp(const std::filesystem::path& file) {
  struct stat status {};
  // EXPECT rather than ASSERT, since ASSERT can only return from a function returning void; a
  // failed stat still fails the test.
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return {status.st_ino, status.st_mtim};
}

// Most starts save a list that has not changed; they leave the file alone, fsyncs and all.
TEST(SettingsFile, SavingTheListTheFileAlreadyHoldsWritesNothing) {
  const ScratchFolder scratch;
  const auto file = scratch.path() / "workspaces.json";
  ASSERT_TRUE(save_settings(three_workspaces(), file).ok());
  const FileStamp before = stamp(file);

  ASSERT_TRUE(save_settings(three_workspaces(), file).ok());
  // Same inode and same time after the second save mean the file was neither rewritten nor
  // replaced.
  EXPECT_EQ(stamp(file), before);
  EXPECT_EQ(read_bytes(file), fixture("three_workspaces.json"));

  // The same list in another layout (a hand-edited file) is rewritten in the writer's.
  const std::string hand_edited = R"({"current": null, "recent": []})";
  // These bytes parse to the same list as Settings{} but differ from the writer's layout; the save
  // below must still rewrite them, so the check cannot rest on the parsed list alone.
  write_bytes(file, hand_edited);
  ASSERT_TRUE(save_settings(Settings{}, file).ok());
  EXPECT_EQ(read_bytes(file), fixture("empty_list.json"));

  // A changed list is written.
  const FileStamp empty = stamp(file);
  ASSERT_TRUE(save_settings(Settings{docs.origin, {docs}}, file).ok());
  EXPECT_NE(stamp(file), empty);
  EXPECT_EQ(load_settings(file), (Settings{docs.origin, {docs}}));
}

TEST(SettingsFile, SaveFailsWhenTheFolderCannotBeCreated) {
  const ScratchFolder scratch;
  // A regular file where a parent folder should be makes folder creation fail with ENOTDIR, and
  // the expected error text is the system's message for that code.
  write_bytes(scratch.path() / "blocker", "a regular file");
  const auto saved = save_settings(three_workspaces(), scratch.path() / "blocker" / "data" / "workspaces.json");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::error_code(ENOTDIR, std::generic_category()).message());
}

TEST(SettingsFile, AFailedSaveLeavesTheOldFileWhole) {
  const ScratchFolder scratch;
  const auto file = scratch.path() / "workspaces.json";
  ASSERT_TRUE(save_settings(Settings{}, file).ok());
  const std::string old = read_bytes(file);

  // Declared outside the block so the outcome outlives the limit; success() only gives it a first
  // value.
  Result<void> saved = success();
  {
    // The limit sits eight bytes above the size of the empty list, which is less than the
    // three-entry fixture, and the save is expected to fail with EFBIG; the braces end the limit
    // before the reads below.
    const FileSizeLimit limit(old.size() + 8);
    saved = save_settings(three_workspaces(), file);
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::error_code(EFBIG, std::generic_category()).message());
  // The old bytes are unchanged and still load as the empty list, so the failed write never
  // reached the real file.
  EXPECT_EQ(read_bytes(file), old);
  EXPECT_EQ(load_settings(file), Settings{});
}

// A list the reader would refuse to take back is not written: the next start would find no list,
// and its first save would write the empty one over every server.
TEST(SettingsFile, AListLongerThanTheReaderTakesIsRefusedAndTheFileStaysAsItWas) {
  const ScratchFolder scratch;
  const auto file = scratch.path() / "workspaces.json";
  ASSERT_TRUE(save_settings(three_workspaces(), file).ok());

  Settings grown = three_workspaces();
  // A name of max_state_file_bytes characters alone makes the written text longer than the reader
  // accepts.
  grown.recent.push_back({"https://long.example.com", std::string(max_state_file_bytes, 'a')});
  const auto saved = save_settings(grown, file);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::error_code(EFBIG, std::generic_category()).message());
  EXPECT_EQ(read_bytes(file), fixture("three_workspaces.json"));
  // Only the original name is left in the folder: the refused save leaves no other file behind.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"workspaces.json"});
}

// Valid JSON of the right shape, one byte longer than the reader takes.
std::string padded_past_the_limit(const std::string& json) {
  // Pads with trailing spaces, which the reader takes as white space after the value, so size is
  // the only fault: for a 300-byte json, max_state_file_bytes + 1 - 300 spaces are added, giving
  // exactly max_state_file_bytes + 1 bytes.
  return json + std::string(max_state_file_bytes + 1 - json.size(), ' ');
}

// A file that gives no list may be the user's only copy of their servers: the first save over it
// moves it beside rather than dropping it, and replaces the copy an earlier one left there.
TEST(SettingsFile, AFileThatGivesNoListIsKeptBesideAtTheFirstSave) {
  const std::string list = fixture("three_workspaces.json");
  const struct {
    const char* name;
    std::string bytes;
    mode_t mode;
  } cases[] = {
      {"not JSON", "{\"current\": \"https://docs.example.com\", \"recent\": [", 0600},
      {"a shape the reader refuses", R"({"current": "https://docs.example.com"})", 0600},
      {"not UTF-8", "{\"recent\": [[\"a\", \"\xC3\x28\"]]}", 0600},
      {"too long", padded_past_the_limit(list), 0600},
      {"unreadable to its owner", list, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads a file whatever its mode, so a mode-0 file would still give the list and this
    // case could not show the fallback.
    if (c.mode == 0 && ::geteuid() == 0) {
      std::cout << "skipped " << c.name << ": root reads it all the same\n";
      continue;
    }
    const ScratchFolder scratch;
    const auto file = scratch.path() / "workspaces.json";
    const auto kept = scratch.path() / "workspaces.json.unreadable";
    // The kept copy is named by appending .unreadable to the file name, in the same folder.
    EXPECT_EQ(kept_unreadable_file(file), kept);
    // An earlier copy is placed first, so the save must replace it rather than keep both.
    write_bytes(kept, "an earlier copy");
    write_bytes(file, c.bytes);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // Every case loads as empty settings, confirming that the file gives no list before the save.
    ASSERT_EQ(load_settings(file), Settings{});

    ASSERT_TRUE(save_settings(Settings{docs.origin, {docs}}, file).ok());
    EXPECT_EQ(load_settings(file), (Settings{docs.origin, {docs}}));
    ::chmod(kept.c_str(), 0600);
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing text longer than
    // max_state_file_bytes; only its size is printed.
    EXPECT_TRUE(read_bytes(kept) == c.bytes) << read_bytes(kept).size() << " bytes kept";

    // Only the file that gave no list is kept: later saves replace their own.
    ASSERT_TRUE(save_settings(Settings{local.origin, {local, docs}}, file).ok());
    // The second save found a good list in the file, so it left the kept copy as it was.
    EXPECT_TRUE(read_bytes(kept) == c.bytes);
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"workspaces.json", "workspaces.json.unreadable"}));
  }
}

// What holds no bytes of its own is not copied: a pipe or a link (to a device, or to a file
// elsewhere that stays as it is) is replaced by the list and nothing is kept; a folder cannot be
// replaced, and the save fails with the system's error.
TEST(SettingsFile, WhatIsNoRegularFileIsReplacedWithoutAKeptCopy) {
  // The link targets live outside the scratch folder, so its listing holds only the saved file,
  // and the target can be checked after the loop.
  const ScratchFolder elsewhere;
  const auto target = elsewhere.path() / "broken.json";
  write_bytes(target, "{nope");
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    std::optional<int> error;  // none: saved
  } cases[] = {
      {"a pipe", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt},
      {"a link to a device", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
       std::nullopt},
      {"a link to a broken file", [&](const auto& file) { std::filesystem::create_symlink(target, file); },
       std::nullopt},
      {"a dangling link", [&](const auto& file) { std::filesystem::create_symlink(elsewhere.path() / "gone", file); },
       std::nullopt},
      {"a folder", [](const auto& file) { std::filesystem::create_directories(file / "inside"); }, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder scratch;
    const auto file = scratch.path() / "workspaces.json";
    c.place(file);
    const auto saved = save_settings(three_workspaces(), file);
    if (c.error) {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error(), std::error_code(*c.error, std::generic_category()).message());
      // The failed save leaves the folder and its contents in place.
      EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
    } else {
      ASSERT_TRUE(saved.ok()) << saved.error();
      // symlink_status does not follow links, so this shows the path itself is now a regular file
      // rather than a link that was written through.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
      EXPECT_EQ(read_bytes(file), fixture("three_workspaces.json"));
    }
    // No kept copy beside the file in any case.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"workspaces.json"});
  }
  // The broken file behind the link is unchanged, so the save neither wrote through the link nor
  // moved that file.
  EXPECT_EQ(read_bytes(target), "{nope");
}

// The file is moved beside only once the new list is on disk: a save that fails leaves it in place.
TEST(SettingsFile, AFailedSaveLeavesAFileThatGivesNoListWhereItWas) {
  const ScratchFolder scratch;
  const auto file = scratch.path() / "workspaces.json";
  write_bytes(file, "{nope");
  Result<void> saved = success();
  {
    // An eight-byte limit makes the write of the new list fail, and that failure must come before
    // the broken file is moved beside.
    const FileSizeLimit limit(8);
    saved = save_settings(three_workspaces(), file);
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::error_code(EFBIG, std::generic_category()).message());
  EXPECT_EQ(read_bytes(file), "{nope");
  // No kept copy exists, and the broken bytes stay at the original path.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"workspaces.json"});
}

TEST(SettingsFile, LoadGivesEmptySettingsForAnythingUnreadable) {
  const ScratchFolder scratch;
  const auto good = scratch.path() / "good.json";
  write_bytes(good, fixture("three_workspaces.json"));
  EXPECT_EQ(load_settings(good), three_workspaces());

  const auto invalid = scratch.path() / "invalid.json";
  write_bytes(invalid, R"({"current": "https://docs.example.com", "recent": [["a"]]})");
  EXPECT_EQ(load_settings(invalid), Settings{});
  // Loading leaves an invalid file as it is; only a save moves it beside.
  EXPECT_EQ(read_bytes(invalid), R"({"current": "https://docs.example.com", "recent": [["a"]]})");

  EXPECT_EQ(load_settings(scratch.path() / "missing.json"), Settings{});
  // A folder at the path loads as empty settings, just like a missing file.
  EXPECT_EQ(load_settings(scratch.path()), Settings{});  // a folder
}

}  // namespace
}  // namespace mivon
