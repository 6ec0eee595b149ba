/*
 * Tests a queue that carries tasks from any thread to the thread the test runs on, which
 * `is_main_thread` reports as the main thread and which runs them only when it calls
 * `run_pending`. `WakeCounter` plays the toolkit's wake-up callback: it counts one call per
 * accepted hand-off and lets a test block until a worker's task has been queued before draining.
 * The tests cover post order across threads, tasks posted during a drain, `run_and_wait` running
 * inline on the main thread or blocking a worker, exceptions rethrown to the worker, and `close`,
 * which refuses later work, releases waiting workers and stops a drain.
 */
#include "runtime/main_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mivon::runtime {
namespace {

// Stands in for the toolkit's main loop: counts wake-ups and lets the test wait for them.
class WakeCounter {
 public:
  // The closure captures `this`, so the counter must outlive the queue it is given to; each test
  // declares it first for that reason. Each call bumps the count under the lock and wakes every
  // `wait_for`.
  std::function<void()> callback() {
    return [this] {
      const std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }

  // The predicate form also returns at once for wake-ups that came before the wait began.
  // `wait_for(1)` is how a test knows a worker's `run_and_wait` has queued its task.
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

  int count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  // Mutable so that the const `count()` can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The worker is joined before task 4 is posted, so the expected order 0 to 4 is fixed and shows
// first-in, first-out order across threads.
TEST(RuntimeMainQueue, RunsTasksFromAnyThreadInPostOrderAndWakesOncePerPost) {
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  std::vector<int> order;
  queue.post([&] { order.push_back(0); });
  queue.post([&] { order.push_back(1); });
  std::thread([&] {
    EXPECT_FALSE(queue.is_main_thread());
    queue.post([&] { order.push_back(2); });
    queue.post([] { throw std::runtime_error("dropped"); });
    queue.post([&] { order.push_back(3); });
  }).join();
  queue.post([&] { order.push_back(4); });
  EXPECT_TRUE(order.empty()) << "nothing runs before the main thread drains";

  EXPECT_TRUE(queue.is_main_thread());
  // Six posts: 0 and 1 here, 2, the thrower and 3 from the worker, then 4; the thrower is counted
  // as run, and the drain goes on past its exception.
  EXPECT_EQ(queue.run_pending(), 6u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(wakes.count(), 6);
  EXPECT_EQ(queue.run_pending(), 0u);
}

// `run_pending` takes only the tasks queued when it began: 2 run, not 3, yet the nested post still
// calls the wake callback, making 3 wakes.
TEST(RuntimeMainQueue, TasksPostedWhileDrainingWaitForTheNextDrain) {
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  std::vector<std::string> log;
  queue.post([&] {
    log.emplace_back("first");
    queue.post([&] { log.emplace_back("posted by first"); });
  });
  queue.post([&] { log.emplace_back("second"); });

  EXPECT_EQ(queue.run_pending(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(wakes.count(), 3) << "the new task must ask for another drain";
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_EQ(log.back(), "posted by first");
}

// On the main thread `run_and_wait` calls the task directly, so there is no wake and nothing left
// to drain.
TEST(RuntimeMainQueue, RunAndWaitOnTheMainThreadRunsAtOnce) {
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  bool ran = false;
  queue.run_and_wait([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(wakes.count(), 0);
  EXPECT_EQ(queue.run_pending(), 0u);

  // Also from a task the main thread is draining, which would deadlock if it were queued.
  bool nested_ran = false;
  // Only the outer task is drained; the inner `run_and_wait` runs inline inside it, which is why
  // the count is 1.
  queue.post([&] { queue.run_and_wait([&] { nested_ran = true; }); });
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_TRUE(nested_ran);
}

TEST(RuntimeMainQueue, RunAndWaitFromAWorkerReturnsOnlyAfterTheMainThreadRanTheTask) {
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  std::optional<int> seen_by_worker;
  bool ran_on_main = false;
  std::thread worker([&] {
    int value = 0;
    queue.run_and_wait([&] {
      value = 42;
      ran_on_main = queue.is_main_thread();
    });
    seen_by_worker = value;
  });
  // One wake means the worker's task is queued; the worker stays blocked until `run_pending` runs
  // it, so it has seen nothing yet.
  wakes.wait_for(1);
  EXPECT_FALSE(seen_by_worker.has_value());

  EXPECT_EQ(queue.run_pending(), 1u);
  worker.join();
  EXPECT_EQ(seen_by_worker, 42);
  EXPECT_TRUE(ran_on_main);
}

// The exception is thrown on the main thread and surfaces from the worker's `run_and_wait`;
// `run_pending` still counts the task as run.
TEST(RuntimeMainQueue, RunAndWaitRethrowsTheTasksExceptionToTheWorker) {
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  std::string caught;
  std::thread worker([&] {
    try {
      queue.run_and_wait([] { throw std::runtime_error("failed on main"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  });
  wakes.wait_for(1);
  EXPECT_EQ(queue.run_pending(), 1u);
  worker.join();
  EXPECT_EQ(caught, "failed on main");
}

TEST(RuntimeMainQueue, CloseReleasesAWaitingWorkerWithoutRunningItsTask) {
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  bool ran = false;
  std::thread worker([&] { queue.run_and_wait([&] { ran = true; }); });
  wakes.wait_for(1);

  // `close` lets the blocked worker return and discards its queued task, so the later drain finds
  // nothing.
  queue.close();
  worker.join();  // never returns if close() leaves the worker waiting

  EXPECT_EQ(queue.run_pending(), 0u);
  EXPECT_FALSE(ran);

  // Later hand-offs are refused without waiting or waking.
  std::thread([&] { queue.run_and_wait([&] { ran = true; }); }).join();
  queue.post([&] { ran = true; });
  EXPECT_EQ(queue.run_pending(), 0u);
  EXPECT_FALSE(ran);
  // Only the first worker's hand-off woke the loop; the refused `run_and_wait` and `post` after
  // `close` did not call the callback.
  EXPECT_EQ(wakes.count(), 1);
}

// Here `close` is called from inside the very task a worker waits on; the worker must still wait
// until that task returns.
TEST(RuntimeMainQueue, CloseDuringAWaitedTaskStillWaitsForItToFinish) {
  using namespace std::chrono_literals;
  WakeCounter wakes;
  MainQueue queue(wakes.callback());
  std::mutex mutex;
  std::condition_variable changed;
  bool worker_returned = false;
  bool returned_while_task_ran = false;
  int seen_by_worker = 0;
  std::thread worker([&] {
    int value = 0;
    // The task uses the worker's locals: returning before it ends would leave it writing to a
    // dead frame.
    queue.run_and_wait([&] {
      queue.close();
      // Gives a faulty queue the chance to let the worker go. A correct one never does, so this
      // always waits the full time and passes; the time only decides how surely a fault shows.
      std::unique_lock lock(mutex);
      // `wait_for` with a predicate returns the predicate's value at the timeout: false unless the
      // worker had already returned.
      returned_while_task_ran = changed.wait_for(lock, 20ms, [&] { return worker_returned; });
      value = 7;
    });
    seen_by_worker = value;
    const std::lock_guard lock(mutex);
    worker_returned = true;
    changed.notify_all();
  });
  wakes.wait_for(1);
  EXPECT_EQ(queue.run_pending(), 1u);
  worker.join();
  EXPECT_FALSE(returned_while_task_ran);
  EXPECT_EQ(seen_by_worker, 7);
}

// A queue built with no wake callback; `close` in the first task ends the drain, so the count is 1
// and the second task never runs.
TEST(RuntimeMainQueue, CloseFromATaskStopsTheDrain) {
  MainQueue queue;
  bool later_ran = false;
  queue.post([&] { queue.close(); });
  queue.post([&] { later_ran = true; });
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_FALSE(later_ran);
}

}  // namespace
}  // namespace mivon::runtime
