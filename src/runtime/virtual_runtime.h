#pragma once

// A runtime for tests whose clock moves only when the test says so. Tasks run on real threads, so
// they can block in sleep_for() like they would in the application, but no sleep ever waits for
// real time: a test advances the virtual uptime and gets back control once every task has
// reacted, which makes hourly loops and long timeouts testable in microseconds and repeatably.
//
// A task counts as running from spawn() until it returns or enters sleep_for(). The test-side
// calls (advance, wait_idle) wait for the running count to reach zero, so a task that blocks on
// anything other than sleep_for() (a latch the test thread would release, a run_and_wait() the
// test thread would serve) keeps them waiting. Whatever the tasks did before going idle is
// visible to the test thread when those calls return.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace mivon::runtime {

class VirtualRuntime final : public Runtime {
 public:
  VirtualRuntime() = default;
  ~VirtualRuntime() override;

  VirtualRuntime(const VirtualRuntime&) = delete;
  VirtualRuntime& operator=(const VirtualRuntime&) = delete;

  // Starts `task` on a thread of its own right away. A task that throws loses its exception.
  // Dropped after shutdown.
  void spawn(Task task) override;

  // Blocks until the virtual clock reaches now() + duration; true then, false on shutdown (at once
  // when it has already begun). Durations of zero or less return true at once. Only tasks may
  // sleep: nothing would advance the clock for the test thread.
  bool sleep_for(Uptime duration) override;

  // The virtual uptime: zero at construction, moved only by advance().
  Uptime now() const override;

  std::stop_token stopping() const override { return stop_.get_token(); }

  // --- The test's side. Call these from the test thread, never from a task (a task is running,
  // so the wait for idle would never end).

  // Waits for idle, then moves the clock forward by `duration`, waking the sleepers whose
  // deadline falls within it one at a time in deadline order (equal deadlines: in the order they
  // fell asleep). For each, the clock first moves to its deadline and the call waits for idle
  // again, so a woken task sees now() equal to its deadline, and a sleep it starts that ends
  // within `duration` wakes in this same call. Returns with now() at the old reading plus
  // `duration` and every task finished or asleep.
  void advance(Uptime duration);

  // Waits until every spawned task has finished or sleeps.
  void wait_idle();

  // How many tasks are in sleep_for() now.
  std::size_t sleeping_count() const;

  // Wakes every sleeper with false, refuses later tasks and joins every task thread, so it waits
  // for running tasks to finish. Idempotent. From inside a task it only does the waking and
  // refusing; the destructor does the joining.
  void shutdown();

 private:
  struct Sleeper;
  // Ordered by deadline, then by the order of falling asleep.
  using SleeperKey = std::pair<Uptime, std::uint64_t>;

  void wait_idle_locked(std::unique_lock<std::mutex>& lock);
  void finish_task(std::uint64_t id);
  void join_finished();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  Uptime now_{0};
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::stop_source stop_;
  std::map<SleeperKey, Sleeper*> sleepers_;
  std::uint64_t next_sleep_ = 0;

  std::uint64_t next_task_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;  // tasks that returned; their threads are due a join
  std::vector<std::thread::id> task_thread_ids_;
};

}  // namespace mivon::runtime
