#pragma once

// The hand-off of work to the main thread. The queue itself is toolkit-free: the toolkit layer
// passes a `wake` callback that schedules a call to run_pending() on its main loop.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"

namespace mivon::runtime {

class MainQueue final : public MainThread {
 public:
  // The constructing thread becomes the main thread. `wake` is called after every successful
  // post(), on the posting thread and without any lock held; it may be empty.
  explicit MainQueue(std::function<void()> wake = {});
  // Closes the queue. Workers must be out of run_and_wait() by then: shut the workers down after
  // close() and before the queue goes away.
  ~MainQueue() override;

  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool is_main_thread() const override;

  // Appends `task`, from any thread. Dropped once the queue is closed (and then `wake` is not
  // called).
  void post(Task task) override;

  // On the main thread: runs `task` at once, even after close(). On any other thread: posts it and
  // blocks until the main thread has run it. An exception thrown by the task is rethrown to the
  // caller. If the queue is closed before the task has started, returns without running it; a
  // task that has started is always waited for, since it may use the caller's locals.
  void run_and_wait(Task task) override;

  // Called on the main thread: runs, in order, the tasks queued before the call. Tasks those tasks
  // post wait for the next call (their post() calls `wake` again), so a task that keeps posting
  // itself cannot hold the main loop. Exceptions from posted tasks are dropped. Stops early if the
  // queue is closed meanwhile. Returns how many tasks ran.
  std::size_t run_pending();

  // Drops everything queued, refuses later posts and releases every worker waiting in
  // run_and_wait() whose task has not started. Idempotent.
  void close();

 private:
  struct Entry {
    std::uint64_t sequence = 0;
    Task task;
  };

  const std::thread::id main_thread_;
  const std::function<void()> wake_;

  mutable std::mutex mutex_;
  std::condition_variable state_changed_;  // a waited-for task finished, or the queue closed
  std::deque<Entry> queue_;
  std::uint64_t next_sequence_ = 0;
  bool closed_ = false;
};

}  // namespace mivon::runtime
