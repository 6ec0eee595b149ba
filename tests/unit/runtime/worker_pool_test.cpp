#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mivon::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeWorkerPool, RunsEveryTaskExactlyOnceWhenManyThreadsSpawnAtOnce) {
  constexpr std::size_t kSpawners = 8;
  constexpr std::size_t kTasksEach = 500;
  std::vector<std::atomic<int>> runs(kSpawners * kTasksEach);
  std::latch all_ran(static_cast<std::ptrdiff_t>(runs.size()));
  WorkerPool pool(4);
  {
    std::vector<std::jthread> spawners;
    for (std::size_t s = 0; s < kSpawners; ++s) {
      spawners.emplace_back([&, s] {
        for (std::size_t i = 0; i < kTasksEach; ++i) {
          pool.spawn([&, index = s * kTasksEach + i] {
            runs[index].fetch_add(1);
            all_ran.count_down();
          });
        }
      });
    }
  }
  all_ran.wait();
  pool.shutdown();

  std::size_t wrong = 0;
  for (const auto& count : runs) if (count.load() != 1) ++wrong;
  EXPECT_EQ(wrong, 0u) << "tasks that ran other than exactly once";
}

TEST(RuntimeWorkerPool, OneWorkerRunsTasksInSpawnOrder) {
  WorkerPool pool(1);
  std::vector<int> order;
  std::latch done(1);
  for (int i = 0; i < 50; ++i) pool.spawn([&order, i] { order.push_back(i); });
  pool.spawn([&] { done.count_down(); });
  done.wait();

  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

TEST(RuntimeWorkerPool, ShutdownCutsASleepShortLetsItsTaskFinishAndDropsQueuedTasks) {
  // Uptime::max() cannot be turned into a deadline and takes a separate path.
  for (const Uptime duration : {Uptime{1h}, Uptime::max()}) {
    SCOPED_TRACE(duration.count());
    WorkerPool pool(1);
    std::latch started(1);
    std::optional<bool> slept;
    bool finished = false;
    bool queued_ran = false;
    pool.spawn([&] {
      started.count_down();
      slept = pool.sleep_for(duration);
      finished = true;
    });
    pool.spawn([&] { queued_ran = true; });  // waits behind the sleeper for the only worker
    started.wait();

    pool.shutdown();  // never returns if the sleep is not cut short

    EXPECT_EQ(slept, false);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(queued_ran);
  }
}

// A task blocked outside the pool (a request to a silent server) learns of the shutdown through
// the stop token and ends, so the join does not wait for it.
TEST(RuntimeWorkerPool, ShutdownRequestsStopForATaskBlockedOutsideThePool) {
  WorkerPool pool(1);
  EXPECT_FALSE(pool.stopping().stop_requested());
  std::latch started(1);
  bool ended = false;
  pool.spawn([&, stop = pool.stopping()] {
    started.count_down();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    ended = true;
  });
  started.wait();

  pool.shutdown();  // never returns if the token is not requested

  EXPECT_TRUE(ended);
  EXPECT_TRUE(pool.stopping().stop_requested());
}

TEST(RuntimeWorkerPool, AfterShutdownTasksAreDroppedAndSleepsEndAtOnce) {
  WorkerPool pool(2);
  pool.shutdown();

  auto token = std::make_shared<int>(0);
  pool.spawn([token] { *token = 1; });
  EXPECT_EQ(token.use_count(), 1) << "a refused task must not be kept";
  EXPECT_FALSE(pool.sleep_for(1h));
  EXPECT_FALSE(pool.sleep_for(0s));

  pool.shutdown();
  EXPECT_EQ(*token, 0);
}

TEST(RuntimeWorkerPool, ATaskThatThrowsDoesNotStopItsWorker) {
  WorkerPool pool(1);
  std::latch later_task_ran(1);
  pool.spawn([] { throw std::runtime_error("task failed"); });
  pool.spawn([] { throw 42; });
  pool.spawn([&] { later_task_ran.count_down(); });
  later_task_ran.wait();  // never returns if the only worker died
}

TEST(RuntimeWorkerPool, SleepReturnsTrueOnceItsDurationHasPassedOnTheUptimeClock) {
  WorkerPool pool(1);
  for (const Uptime duration : {Uptime{-1ms}, Uptime{0ms}, Uptime{1ms}}) {
    SCOPED_TRACE(duration.count());
    const Uptime before = pool.now();
    EXPECT_TRUE(pool.sleep_for(duration));
    EXPECT_GE(pool.now() - before, std::max(duration, Uptime::zero()));
  }
  const Uptime reading = pool.now();
  EXPECT_LE(reading, std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace
}  // namespace mivon::runtime
