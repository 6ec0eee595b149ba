/*
 * Tests a runtime whose uptime clock moves only through `advance`: spawned tasks run, `sleep_for`
 * parks them until the clock reaches their deadline, and `wait_idle` returns once each task has
 * finished or is asleep. `HourlyLoop` is a task that sleeps 2s and then checks every hour;
 * table-driven scenarios feed it a series of advances and compare the recorded check times. Other
 * tests pin the wake order of equal deadlines, sleeps and spawns served within one advance, tasks
 * that throw, and `shutdown`, after which sleeps return false and spawns are dropped.
 */
#include "runtime/virtual_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mivon::runtime {
namespace {

using namespace std::chrono_literals;

// The shape of the update task: a short wait after start-up, then a check every hour.
struct HourlyLoop {
  std::vector<Uptime> checks;
  std::optional<bool> last_sleep;

  // The loop ends only when `sleep_for` returns false, which these tests reach only through
  // `shutdown`; `last_sleep` keeps that value so the test can check it.
  void run(Runtime& runtime) {
    bool awake = runtime.sleep_for(2s);
    while (awake) {
      checks.push_back(runtime.now());
      awake = runtime.sleep_for(1h);
    }
    last_sleep = awake;
  }
};

// `advance` is a duration added to the clock, not a time to move to; `checks_after` is the whole
// list of check times expected after the step.
struct Step {
  Uptime advance;
  std::vector<Uptime> checks_after;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

TEST(VirtualRuntime, AnHourlyLoopChecksExactlyAtItsDeadlines) {
  // Deadlines are 2s after start and then every hour after that.
  const std::vector<Uptime> all = {2s, 2s + 1h, 2s + 2h};
  // Step by step: 1999ms leaves the loop 1ms short; +1ms reaches 2s exactly, so a deadline that is
  // reached counts; +1h-1ns stops 1ns before 2s+1h; +1ns hits it. The single advance to
  // 2s+2h+59min records three checks, each at its own deadline rather than at the end time.
  const std::vector<Scenario> scenarios = {
      {"step by step",
       {{1999ms, {}},
        {1ms, {2s}},
        {1h - 1ns, {2s}},
        {1ns, {2s, 2s + 1h}},
        {1h, all}}},
      {"one long advance wakes the loop at every deadline it passes", {{2s + 2h + 59min, all}}},
      {"a zero advance moves nothing", {{0s, {}}, {2s, {2s}}, {0s, {2s}}}},
  };

  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    VirtualRuntime runtime;
    HourlyLoop loop;
    runtime.spawn([&] { loop.run(runtime); });
    // Waiting for idle first makes sure the loop is asleep on its 2s sleep before any advance.
    runtime.wait_idle();
    EXPECT_TRUE(loop.checks.empty());
    EXPECT_EQ(runtime.sleeping_count(), 1u);

    Uptime expected_now{0};
    for (const Step& step : scenario.steps) {
      runtime.advance(step.advance);
      expected_now += step.advance;
      EXPECT_EQ(runtime.now(), expected_now);
      EXPECT_EQ(loop.checks, step.checks_after) << "after advancing to " << expected_now.count();
      // After each step the loop is asleep again on its next deadline, so exactly one sleeper
      // remains.
      EXPECT_EQ(runtime.sleeping_count(), 1u);
    }

    // `shutdown` wakes the sleeper with false, so the loop ends and no sleeper is left.
    runtime.shutdown();
    EXPECT_EQ(loop.last_sleep, false) << "shutdown must end the loop through sleep_for";
    EXPECT_EQ(runtime.sleeping_count(), 0u);
  }
}

TEST(VirtualRuntime, SleepersWakeInDeadlineOrderThenInOrderOfFallingAsleep) {
  VirtualRuntime runtime;
  std::vector<std::pair<std::string, Uptime>> woke;
  const auto sleeper = [&](std::string name, Uptime duration) {
    return [&runtime, &woke, name = std::move(name), duration] {
      if (runtime.sleep_for(duration)) woke.emplace_back(name, runtime.now());
    };
  };
  // "late" and "early" fall asleep in either order; the third is spawned only after `wait_idle`,
  // so it surely falls asleep after "early" and the tie at 3s is broken by that order.
  runtime.spawn(sleeper("late", 5s));
  runtime.spawn(sleeper("early", 3s));
  runtime.wait_idle();
  runtime.spawn(sleeper("early, second asleep", 3s));
  runtime.wait_idle();
  EXPECT_EQ(runtime.sleeping_count(), 3u);

  runtime.advance(10s);

  const std::vector<std::pair<std::string, Uptime>> expected = {
      {"early", 3s}, {"early, second asleep", 3s}, {"late", 5s}};
  EXPECT_EQ(woke, expected);
  EXPECT_EQ(runtime.now(), 10s);
  EXPECT_EQ(runtime.sleeping_count(), 0u);
}

// Within `advance(2s)`: the task wakes at 1s, its spawned follow-up runs with the clock still at
// 1s, and the 500ms sleep ends at 1.5s, inside the same advance.
TEST(VirtualRuntime, AdvanceReturnsOnlyOnceWokenTasksAndTheTasksTheySpawnAreIdle) {
  VirtualRuntime runtime;
  std::optional<Uptime> follow_up_ran_at;
  std::optional<Uptime> second_sleep_woke_at;
  runtime.spawn([&] {
    if (!runtime.sleep_for(1s)) return;
    runtime.spawn([&] { follow_up_ran_at = runtime.now(); });
    // A sleep that ends within the same advance is served by it.
    if (runtime.sleep_for(500ms)) second_sleep_woke_at = runtime.now();
  });

  runtime.advance(2s);

  EXPECT_EQ(follow_up_ran_at, Uptime{1s});
  EXPECT_EQ(second_sleep_woke_at, Uptime{1500ms});
}

// Every fifth task throws (i = 0, 5, 10, 15); `wait_idle` still counts them as finished instead of
// waiting on them.
TEST(VirtualRuntime, WaitIdleCountsTasksThatNeverSleepIncludingOnesThatThrow) {
  VirtualRuntime runtime;
  std::atomic<int> finished{0};
  for (int i = 0; i < 20; ++i) {
    runtime.spawn([&finished, i] {
      finished.fetch_add(1);
      if (i % 5 == 0) throw std::runtime_error("task failed");
    });
  }
  runtime.wait_idle();
  EXPECT_EQ(finished.load(), 20);
  EXPECT_EQ(runtime.sleeping_count(), 0u);
}

// A use count of 1 shows the refused closure was not kept; a second `shutdown` is allowed.
TEST(VirtualRuntime, AfterShutdownTasksAreDroppedAndSleepsEndAtOnce) {
  VirtualRuntime runtime;
  runtime.shutdown();

  auto token = std::make_shared<int>(0);
  runtime.spawn([token] { *token = 1; });
  EXPECT_EQ(token.use_count(), 1) << "a refused task must not be kept";
  EXPECT_FALSE(runtime.sleep_for(1h));
  runtime.wait_idle();
  runtime.shutdown();
  EXPECT_EQ(*token, 0);
}

}  // namespace
}  // namespace mivon::runtime
