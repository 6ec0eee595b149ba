#include <gtest/gtest.h>

#include "platform/restart_arguments.h"

namespace mivon::platform {
namespace {

TEST(RestartArguments, LeaveOutTheLaunchLinks) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"/opt/mivon/bin/mivon-desktop"}, {"/opt/mivon/bin/mivon-desktop"}},
      {{"mivon-desktop", "mivon://open?url=https%3A%2F%2Fa.test%2Fp%2F1"}, {"mivon-desktop"}},
      {{"mivon-desktop", "MIVON://sign-in?code=x", "--verbose", "Mivon:open"}, {"mivon-desktop", "--verbose"}},
      // Beyond the bare scheme, nothing that is not a link of the scheme is dropped.
      {{"mivon-desktop", "mivon:", "mivonx://open", "https://a.test/", "--x=mivon://y"},
       {"mivon-desktop", "mivonx://open", "https://a.test/", "--x=mivon://y"}},
      // The program's own name is never dropped.
      {{"mivon://odd-name"}, {"mivon://odd-name"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(restart_arguments(c.argv, "mivon"), c.expected);
}

}  // namespace
}  // namespace mivon::platform
