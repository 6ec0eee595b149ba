// The engine composites only where a GPU serves it, unless the user has said otherwise.

#include "platform/compositing_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mivon::platform {
namespace {

// Each row gives the render nodes found, whether hardware serves them and the user's setting, if
// any. Any user setting, even an empty string, yields the engine default. Without one, compositing
// stays off unless at least one node exists and hardware serves it.
TEST(CompositingChoice, OnlyWhereAGpuServesAndTheUserHasNotChosen) {
  const std::vector<std::string> none;
  const std::vector<std::string> one = {"/dev/dri/renderD128"};
  const std::vector<std::string> two = {"/dev/dri/renderD128", "/dev/dri/renderD129"};
  // A local unnamed struct keeps each case's inputs and expected result together.
  const struct {
    const char* why;
    std::vector<std::string> nodes;
    bool hardware;
    std::optional<std::string> user;
    Compositing expected;
  } table[] = {
      {"no render node", none, false, std::nullopt, Compositing::off},
      {"no render node, whatever a device claims", none, true, std::nullopt, Compositing::off},
      {"a node served only in software", one, false, std::nullopt, Compositing::off},
      {"a GPU", one, true, std::nullopt, Compositing::engine_default},
      {"two nodes, one a GPU", two, true, std::nullopt, Compositing::engine_default},
      {"the user switched it off", one, true, "1", Compositing::engine_default},
      {"the user wants it on without a GPU", none, false, "0", Compositing::engine_default},
      {"the user set it empty", none, false, "", Compositing::engine_default},
      {"the user set it, software node", one, false, "1", Compositing::engine_default},
  };
  // The why text is streamed so a failing row names itself in the output.
  for (const auto& row : table) {
    EXPECT_EQ(choose_compositing(row.nodes, row.hardware, row.user), row.expected) << row.why;
  }
}

}  // namespace
}  // namespace mivon::platform
