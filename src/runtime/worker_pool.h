#pragma once

// The runtime the application uses: a few real threads taking tasks in order, and sleeps on the
// system's uptime clock.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace mivon::runtime {

class WorkerPool final : public Runtime {
 public:
  // The update loop keeps one worker for the whole run, and at start the server check made at
  // set-up and the start page's call waiting for it may hold two more while a server is slow:
  // one is left for window building and the bridge.
  static constexpr std::size_t kDefaultThreads = 4;

  // Starts `thread_count` workers at once; a count of zero is taken as one.
  explicit WorkerPool(std::size_t thread_count = kDefaultThreads);
  ~WorkerPool() override;

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks run in the order they were spawned, each on whichever worker is free. A task that throws
  // loses its exception; the worker goes on. After shutdown has begun, the task is dropped.
  void spawn(Task task) override;

  // Waits on std::chrono::steady_clock (CLOCK_MONOTONIC on Linux, which stands still while the
  // computer is suspended). Returns true once the duration has passed, false as soon as shutdown
  // begins, and false at once when it has already begun. Durations of zero or less return true.
  bool sleep_for(Uptime duration) override;

  // steady_clock's reading since its own epoch (boot time on Linux), not since the pool started,
  // so readings from different pools and processes compare.
  Uptime now() const override;

  std::stop_token stopping() const override { return stop_.get_token(); }

  // Stops accepting tasks, drops the ones still queued, wakes every sleeper, lets the running tasks
  // finish and joins the workers. Safe to call more than once and from several threads; later
  // calls return once the workers are joined. Called from inside a task it only starts the
  // shutdown, since a worker cannot join itself: the destructor (or another call) does the joining.
  void shutdown();

 private:
  void work();
  bool is_worker_thread() const;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable stopping_cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::stop_source stop_;

  std::vector<std::thread> threads_;  // joined under join_mutex_
  std::mutex join_mutex_;
  // Kept apart from threads_ because joining changes a std::thread's id while a task may be asking
  // whether it runs on a worker. Written once in the constructor, only read afterwards.
  std::vector<std::thread::id> worker_ids_;
};

}  // namespace mivon::runtime
