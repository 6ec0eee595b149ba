// A page's calls go on in the order they arrived, however their reading and parsing ends: a call
// that is ready early waits for every earlier one, a failed call gives up its place like any
// other, and a new page's calls wait for nothing of the page before.

#include "platform/call_order.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace mivon::platform {
namespace {

struct Step {
  std::size_t place;
  bool failed = false;  // its release answers an error instead of handing the call on
};

struct LineCase {
  const char* name;
  std::size_t arrivals;
  std::vector<Step> steps;
  // What had gone on after each step: "3" a call handed on, "3!" one answered with its error.
  std::vector<std::string> gone;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class CallLineOrder : public ::testing::TestWithParam<LineCase> {};

TEST_P(CallLineOrder, ReleasesInArrivalOrder) {
  const LineCase& c = GetParam();
  ViewCalls view;
  std::vector<CallTicket> tickets;
  for (std::size_t i = 0; i < c.arrivals; ++i) tickets.push_back(view.arrive());
  std::string gone;
  ASSERT_EQ(c.steps.size(), c.gone.size());
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step step = c.steps[i];
    tickets[step.place].ready([&gone, step] {
      if (!gone.empty()) gone += ' ';
      gone += std::to_string(step.place) + (step.failed ? "!" : "");
    });
    EXPECT_EQ(gone, c.gone[i]) << "after step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CallLineOrder,
    ::testing::Values(
        LineCase{"in_order", 3, {{0}, {1}, {2}}, {"0", "0 1", "0 1 2"}},
        LineCase{"reversed", 3, {{2}, {1}, {0}}, {"", "", "0 1 2"}},
        LineCase{"first_read_last", 4, {{1}, {2}, {3}, {0}}, {"", "", "", "0 1 2 3"}},
        LineCase{"gap_in_the_middle",
                 5,
                 {{0}, {2}, {3}, {1}, {4}},
                 {"0", "0", "0", "0 1 2 3", "0 1 2 3 4"}},
        LineCase{"interleaved",
                 6,
                 {{1}, {0}, {4}, {3}, {5}, {2}},
                 {"", "0 1", "0 1", "0 1", "0 1", "0 1 2 3 4 5"}},
        LineCase{"failure_early_frees_its_place",
                 3,
                 {{2}, {1}, {0, true}},
                 {"", "", "0! 1 2"}},
        LineCase{"failure_late_holds_the_later_ones",
                 3,
                 {{0}, {2}, {1, true}},
                 {"0", "0", "0 1! 2"}},
        LineCase{"only_failures", 2, {{1, true}, {0, true}}, {"", "0! 1!"}},
        LineCase{"later_arrivals_after_a_release",
                 4,
                 {{0}, {1}, {3}, {2}},
                 {"0", "0 1", "0 1", "0 1 2 3"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CallLine, ACallMadeReadyByAReleaseWaitsForTheReleasesDueBeforeIt) {
  ViewCalls view;
  const CallTicket first = view.arrive();
  const CallTicket second = view.arrive();
  const CallTicket third = view.arrive();
  std::vector<int> gone;
  third.ready([&] { gone.push_back(3); });
  second.ready([&] { gone.push_back(2); });
  first.ready([&] {
    gone.push_back(1);
    // Handing a call on can end another call's wait, here one with a later place.
    const CallTicket fourth = view.arrive();
    fourth.ready([&] { gone.push_back(4); });
    EXPECT_EQ(gone, (std::vector<int>{1})) << "ran inside another call's release";
  });
  EXPECT_EQ(gone, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ViewCalls, ANewPageWaitsForNothingOfThePageBefore) {
  ViewCalls view;
  std::vector<std::string> gone;
  const CallTicket old_first = view.arrive();  // its body is still being read
  const CallTicket old_second = view.arrive();
  view.page_committed();
  const CallTicket new_first = view.arrive();
  const CallTicket new_second = view.arrive();

  new_second.ready([&] { gone.push_back("new 2"); });
  old_second.ready([&] { gone.push_back("old 2"); });
  new_first.ready([&] { gone.push_back("new 1"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"new 1", "new 2"}));

  // The page that went keeps its own order.
  old_first.ready([&] { gone.push_back("old 1"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"new 1", "new 2", "old 1", "old 2"}));
}

TEST(ViewCalls, TwoViewsWaitForNothingOfEachOther) {
  ViewCalls main;
  ViewCalls other;
  std::vector<std::string> gone;
  const CallTicket main_first = main.arrive();
  const CallTicket other_first = other.arrive();
  other_first.ready([&] { gone.push_back("other"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"other"}));
  main_first.ready([&] { gone.push_back("main"); });
  EXPECT_EQ(gone, (std::vector<std::string>{"other", "main"}));
}

}  // namespace
}  // namespace mivon::platform
