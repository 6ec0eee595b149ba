#include "runtime/virtual_runtime.h"

#include <algorithm>
#include <utility>

namespace mivon::runtime {
namespace {

Uptime saturating_add(Uptime base, Uptime duration) {
  if (duration <= Uptime::zero()) return base;
  return duration > Uptime::max() - base ? Uptime::max() : base + duration;
}

}  // namespace

// Lives on the sleeping task's stack. Only touched under the runtime's mutex, and the waker
// notifies while holding it, so the sleeper cannot return and destroy it in between.
struct VirtualRuntime::Sleeper {
  enum class State { waiting, woken, cancelled };
  std::condition_variable wake;
  State state = State::waiting;
};

VirtualRuntime::~VirtualRuntime() { shutdown(); }

void VirtualRuntime::spawn(Task task) {
  join_finished();
  const std::lock_guard lock(mutex_);
  if (stopping_) return;
  const std::uint64_t id = next_task_++;
  // Counted before the thread exists, so that a wait for idle cannot slip in before it starts.
  ++running_;
  // The thread may finish before it is stored; finish_task() then waits for this lock.
  threads_.emplace(id, std::thread([this, id, task = std::move(task)]() mutable {
                     try {
                       task();
                     } catch (...) {
                     }
                     // Captures are destroyed while the task still counts as running, so their
                     // destructors' effects are visible once the test sees idle.
                     task = nullptr;
                     finish_task(id);
                   }));
}

bool VirtualRuntime::sleep_for(Uptime duration) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  if (duration <= Uptime::zero()) return true;
  Sleeper sleeper;
  sleepers_.emplace(SleeperKey{saturating_add(now_, duration), next_sleep_++}, &sleeper);
  --running_;
  idle_.notify_all();
  sleeper.wake.wait(lock, [&] { return sleeper.state != Sleeper::State::waiting; });
  return sleeper.state == Sleeper::State::woken;
}

Uptime VirtualRuntime::now() const {
  const std::lock_guard lock(mutex_);
  return now_;
}

void VirtualRuntime::advance(Uptime duration) {
  std::unique_lock lock(mutex_);
  wait_idle_locked(lock);
  const Uptime target = saturating_add(now_, duration);
  while (!sleepers_.empty() && sleepers_.begin()->first.first <= target) {
    const auto earliest = sleepers_.begin();
    now_ = std::max(now_, earliest->first.first);
    Sleeper* sleeper = earliest->second;
    sleepers_.erase(earliest);
    sleeper->state = Sleeper::State::woken;
    ++running_;
    sleeper->wake.notify_one();
    wait_idle_locked(lock);
  }
  now_ = std::max(now_, target);
}

void VirtualRuntime::wait_idle() {
  std::unique_lock lock(mutex_);
  wait_idle_locked(lock);
}

std::size_t VirtualRuntime::sleeping_count() const {
  const std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void VirtualRuntime::shutdown() {
  std::map<std::uint64_t, std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Nothing registers a callback on it, so it is requested under the lock safely.
    stop_.request_stop();
    for (auto& [key, sleeper] : sleepers_) {
      sleeper->state = Sleeper::State::cancelled;
      ++running_;
      sleeper->wake.notify_one();
    }
    sleepers_.clear();
    const auto self = std::this_thread::get_id();
    const bool from_task = std::any_of(threads_.begin(), threads_.end(), [self](const auto& entry) {
      return entry.second.get_id() == self;
    });
    if (from_task) return;
    // No thread can be added from here on: spawn() refuses once stopping_ is set.
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, thread] : threads) thread.join();
}

void VirtualRuntime::wait_idle_locked(std::unique_lock<std::mutex>& lock) {
  idle_.wait(lock, [this] { return running_ == 0; });
}

void VirtualRuntime::finish_task(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  --running_;
  finished_.push_back(id);
  idle_.notify_all();
}

// Reaps the threads of finished tasks, so that a long test spawning many short tasks does not
// keep them all around until shutdown.
void VirtualRuntime::join_finished() {
  std::vector<std::thread> done;
  {
    const std::lock_guard lock(mutex_);
    for (const std::uint64_t id : finished_) {
      const auto entry = threads_.find(id);
      if (entry == threads_.end()) continue;
      done.push_back(std::move(entry->second));
      threads_.erase(entry);
    }
    finished_.clear();
  }
  // Each of these has left its task and at most still returns from finish_task().
  for (std::thread& thread : done) thread.join();
}

}  // namespace mivon::runtime
