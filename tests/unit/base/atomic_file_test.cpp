/*
 * Checks write_file_atomically. It creates missing folders and replaces the target so that a
 * failed write leaves the old file whole and no temporary file behind. Optional arguments decide
 * whether a folder failure ends the write, and AtomicWriteFaults injects a cut-short write or a
 * folder-creation error. Content over max_state_file_bytes is refused before the disk is touched.
 * Errors are compared as the system's text for an errno.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "support/scratch_folder.h"
#include "base/atomic_file.h"
#include "base/read_file.h"

namespace mivon {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// The text std::generic_category gives for an errno, which is the form write errors take.
std::string system_text(int error) { return std::generic_category().message(error); }

// The permission bits of a path, masked with 07777 to drop the file-type bits; a failing stat is
// reported against the path.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777U;
}

// The process's file-creation mask, set for one test and put back afterwards.
class Umask {
 public:
  // umask sets the new mask and returns the old one, which is kept for the destructor; copying is
  // deleted so the mask is put back only once.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

TEST(AtomicFile, ReplacesTheFileAndCreatesMissingFolders) {
  ScratchFolder scratch;
  const auto file = scratch.path() / "a" / "b" / "state.json";

  ASSERT_TRUE(write_file_atomically(file, "first").ok());
  EXPECT_EQ(read_bytes(file), "first");
  ASSERT_TRUE(write_file_atomically(file, "second, longer").ok());
  EXPECT_EQ(read_bytes(file), "second, longer");
  ASSERT_TRUE(write_file_atomically(file, "").ok());
  EXPECT_EQ(read_bytes(file), "");

  // Only the target remains after three writes, so no temporary file is left over.
  EXPECT_EQ(testing::ScratchFolder::names_in(file.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, AWriteCutShortLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old_text = "{\n  \"old\": true\n}";
  const std::string new_text = "{\n  \"new\": true, \"longer\": true\n}";
  // The write is cut at 0, at 5 and at the full length; even with every byte written, the injected
  // fault still fails with EIO.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{5}, new_text.size()}) {
    SCOPED_TRACE(cut);
    ScratchFolder scratch;
    const auto file = scratch.path() / "state.json";
    write_bytes(file, old_text);

    // The fault cuts the write after `cut` bytes and injects no folder error.
    const auto written = write_file_atomically(file, new_text, FolderFailure::ends_write, AtomicWriteFaults{cut, {}});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), system_text(EIO));
    EXPECT_EQ(read_bytes(file), old_text);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"state.json"});
  }
}

TEST(AtomicFile, AWriteCutShortCreatesNoFileWhereThereWasNone) {
  ScratchFolder scratch;
  const auto written = write_file_atomically(scratch.path() / "state.json", "text", FolderFailure::ends_write, AtomicWriteFaults{2, {}});
  EXPECT_FALSE(written.ok());
  EXPECT_TRUE(scratch.names().empty());
}

TEST(AtomicFile, AFolderThatCannotBeCreatedGivesTheSystemError) {
  ScratchFolder scratch;
  write_bytes(scratch.path() / "plain", "a regular file where a folder belongs");

  const auto written = write_file_atomically(scratch.path() / "plain" / "sub" / "state.json", "text");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), system_text(ENOTDIR));
  EXPECT_EQ(read_bytes(scratch.path() / "plain"), "a regular file where a folder belongs");
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"plain"});
}

// The window's frame is written even when making its folder failed: the folder may be there after
// all. Only the write's own failure counts then.
TEST(AtomicFile, AFolderFailureThatIsIgnoredLeavesItToTheWrite) {
  ScratchFolder scratch;
  const auto file = scratch.path() / "state.json";
  // The first field is left empty so the write is not cut; the second injects EACCES as the
  // folder-creation error.
  const AtomicWriteFaults refused{{}, EACCES};

  const auto ended = write_file_atomically(file, "text", FolderFailure::ends_write, refused);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), system_text(EACCES));
  EXPECT_TRUE(scratch.names().empty());

  // With ignored, the folder error is passed over; the scratch folder already exists, so the write
  // succeeds.
  const auto tried = write_file_atomically(file, "text", FolderFailure::ignored, refused);
  ASSERT_TRUE(tried.ok()) << tried.error();
  EXPECT_EQ(read_bytes(file), "text");
}

TEST(AtomicFile, AFailedRenameGivesTheSystemErrorAndRemovesTheTemporaryFile) {
  ScratchFolder scratch;
  // A non-empty folder at the target path makes the final rename fail with EISDIR; the folder
  // stays and no temporary file remains.
  std::filesystem::create_directories(scratch.path() / "state.json" / "inside");

  const auto written = write_file_atomically(scratch.path() / "state.json", "text");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), system_text(EISDIR));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"state.json"});
}

// What the program writes, its readers must take back: more bytes than they accept are refused
// before anything on disk is touched, with the system's text for a file too large.
TEST(AtomicFile, MoreBytesThanTheReadersAcceptAreRefusedAndTheFileStaysAsItWas) {
  ScratchFolder scratch;
  const auto file = scratch.path() / "state.json";
  // Exactly max_state_file_bytes writes and reads back; one byte more fails with EFBIG under
  // either folder mode.
  const std::string at_limit(max_state_file_bytes, 'x');
  ASSERT_TRUE(write_file_atomically(file, at_limit).ok());
  const auto read = read_whole_file(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == at_limit);

  for (const FolderFailure folder_failure : {FolderFailure::ends_write, FolderFailure::ignored}) {
    const auto written = write_file_atomically(file, at_limit + "x", folder_failure);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), system_text(EFBIG));
    EXPECT_TRUE(read_bytes(file) == at_limit);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"state.json"});

    // The size check comes before folder creation, so "new" is never made.
    EXPECT_FALSE(write_file_atomically(scratch.path() / "new" / "state.json", at_limit + "x", folder_failure).ok());
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"state.json"});
  }
}

TEST(AtomicFile, NewFilesFollowTheCreationMaskAndReplacedFilesKeepTheirPermissions) {
  // A mask of 027 turns the default modes 0777 and 0666 into 0750 for the folder and 0640 for the
  // file. After a chmod to 0600, a replacement keeps 0600 and does not take the mask again.
  const Umask mask(027);
  ScratchFolder scratch;
  const auto file = scratch.path() / "new" / "state.json";

  ASSERT_TRUE(write_file_atomically(file, "text").ok());
  EXPECT_EQ(mode_of(scratch.path() / "new"), 0750U);
  EXPECT_EQ(mode_of(file), 0640U);

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomically(file, "more text").ok());
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(read_bytes(file), "more text");
}

}  // namespace
}  // namespace mivon
