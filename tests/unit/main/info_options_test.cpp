#include <gtest/gtest.h>

#include "config/config_values.h"
#include "main/info_options.h"

namespace mivon {
namespace {

TEST(InfoOptions, OnlyAFirstArgumentOfHelpOrVersionIsAnswered) {
  EXPECT_EQ(info_option_text({"mivon-desktop", "--version"}), std::string("Mivon ") + config::values::version + "\n");
  const auto help = info_option_text({"mivon-desktop", "--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->rfind("Usage: mivon-desktop [LINK...]\n", 0), 0U) << *help;
  // Everything else starts the program as before: links, the install mode, look-alikes, and an
  // option after a link.
  const std::vector<std::vector<std::string>> others = {
      {"mivon-desktop"},
      {},
      {"mivon-desktop", "mivon://open?url=https%3A%2F%2Fdocs.example%2Fp%2Fx"},
      {"mivon-desktop", "mivon://sign-in?code=x", "--help"},
      {"mivon-desktop", "--install-update", "/tmp/p.tar.gz", "c2ln", "0.2.0"},
      {"mivon-desktop", "--Help"},
      {"mivon-desktop", "--version=1"},
      {"mivon-desktop", "-h"},
  };
  for (const auto& args : others) EXPECT_EQ(info_option_text(args), std::nullopt) << args.size();
}

}  // namespace
}  // namespace mivon
