#include "runtime/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace mivon::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a task and swallows whatever it throws: one faulty task must not take a worker down with
// it, and there is no caller left to hand the exception to.
void run_guarded(Task& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t thread_count) {
  const std::size_t count = std::max<std::size_t>(thread_count, 1);
  threads_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    shutdown();  // the threads already started must not outlive a pool that never existed
    throw;
  }
  for (const std::thread& thread : threads_) worker_ids_.push_back(thread.get_id());
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::spawn(Task task) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;  // `task` is destroyed after the lock is released
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
}

bool WorkerPool::sleep_for(Uptime duration) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  if (duration <= Uptime::zero()) return true;
  const Clock::time_point start = Clock::now();
  // A duration past the end of the clock (an "hour" of Uptime::max, say) would overflow the
  // deadline; such a sleep can only end with shutdown.
  if (duration >= Clock::time_point::max() - start) {
    stopping_cv_.wait(lock, [this] { return stopping_; });
    return false;
  }
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(duration);
  return !stopping_cv_.wait_until(lock, deadline, [this] { return stopping_; });
}

Uptime WorkerPool::now() const {
  return std::chrono::duration_cast<Uptime>(Clock::now().time_since_epoch());
}

void WorkerPool::shutdown() {
  std::deque<Task> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  stop_.request_stop();
  work_ready_.notify_all();
  stopping_cv_.notify_all();
  // The dropped tasks are destroyed here, outside the lock, in case their captures do something
  // on the way out (such as spawning, which is now a no-op).
  dropped.clear();

  if (is_worker_thread()) return;
  const std::lock_guard join_lock(join_mutex_);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool WorkerPool::is_worker_thread() const {
  const auto self = std::this_thread::get_id();
  return std::find(worker_ids_.begin(), worker_ids_.end(), self) != worker_ids_.end();
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(task);
  }
}

}  // namespace mivon::runtime
