// Opening a file that another user laid out, for a privileged reader: through no symbolic link on
// the way, and nothing opened that is not a regular file. What lies at the path's end is kept in a
// folder watched for opens; a pipe there stands for a device that acts on being opened.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/read_file.h"
#include "support/open_watch.h"
#include "support/scratch_folder.h"

namespace mivon {
namespace {

namespace fs = std::filesystem;

struct OpenCase {
  const char* name;
  const char* path;  // below the scratch folder; "relative:" for a path taken as it stands
  const char* says;  // empty: opened
};

class OpenWithoutLinks : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenWithoutLinks, OpensOnlyARegularFileReachedThroughNoLink) {
  testing::ScratchFolder scratch;
  const fs::path root = fs::canonical(scratch.path());
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  testing::write_bytes(elsewhere / "file", "contents");
  ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(elsewhere, root / "linked");
  fs::create_symlink(elsewhere / "file", root / "link");
  const testing::OpenWatch watch(elsewhere);
  ASSERT_TRUE(watch.watching());

  const std::string path = GetParam().path;
  const auto opened =
      open_regular_file_without_links(path.starts_with("relative:") ? fs::path(path.substr(9)) : root / path);
  const std::string says = GetParam().says;
  if (says.empty()) {
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(read_to_end(opened->get(), 100).value(), "contents");
    return;
  }
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find(says), std::string::npos) << opened.error();
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWithoutLinks,
    ::testing::Values(OpenCase{"regular_file", "elsewhere/file", ""},
                      OpenCase{"through_a_dot_folder", "elsewhere/./file", ""},
                      OpenCase{"file_through_a_linked_folder", "linked/file", "symbolic link"},
                      OpenCase{"pipe_through_a_linked_folder", "linked/pipe", "symbolic link"},
                      OpenCase{"link_to_a_file", "link", "symbolic link"},
                      OpenCase{"pipe", "elsewhere/pipe", "not a regular file"},
                      OpenCase{"folder", "elsewhere", "not a regular file"},
                      OpenCase{"file_as_a_folder", "elsewhere/file/more", "on the way"},
                      OpenCase{"missing", "elsewhere/missing", "No such file"},
                      OpenCase{"relative", "relative:elsewhere/file", "not an absolute path"}),
    [](const ::testing::TestParamInfo<OpenCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace mivon
