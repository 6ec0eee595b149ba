#include "runtime/main_queue.h"

#include <exception>
#include <memory>
#include <utility>

namespace mivon::runtime {
namespace {

// What a worker in run_and_wait() and the main thread share about one task. Guarded by the
// queue's mutex.
struct Handoff {
  enum class State { queued, running, done, cancelled };
  State state = State::queued;
  std::exception_ptr error;
};

}  // namespace

MainQueue::MainQueue(std::function<void()> wake)
    : main_thread_(std::this_thread::get_id()), wake_(std::move(wake)) {}

MainQueue::~MainQueue() { close(); }

bool MainQueue::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void MainQueue::post(Task task) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(Entry{next_sequence_++, std::move(task)});
  }
  if (wake_) wake_();
}

void MainQueue::run_and_wait(Task task) {
  if (is_main_thread()) {
    task();
    return;
  }

  auto handoff = std::make_shared<Handoff>();
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    // The task is moved into the wrapper, and the wrapper only ever runs on the main thread, so
    // this thread never touches it again.
    queue_.push_back(Entry{next_sequence_++, [this, handoff, task = std::move(task)] {
                             {
                               const std::lock_guard inner(mutex_);
                               if (handoff->state != Handoff::State::queued) return;
                               handoff->state = Handoff::State::running;
                             }
                             std::exception_ptr error;
                             try {
                               task();
                             } catch (...) {
                               error = std::current_exception();
                             }
                             const std::lock_guard inner(mutex_);
                             handoff->error = std::move(error);
                             handoff->state = Handoff::State::done;
                             state_changed_.notify_all();
                           }});
  }
  if (wake_) wake_();

  std::unique_lock lock(mutex_);
  state_changed_.wait(lock, [&] {
    return handoff->state == Handoff::State::done ||
           (closed_ && handoff->state == Handoff::State::queued);
  });
  if (handoff->state == Handoff::State::queued) {
    // Closed before the main thread got to it; make sure it never will.
    handoff->state = Handoff::State::cancelled;
    return;
  }
  // Moved out under the lock so that the exception is owned by this thread alone from here on;
  // the main thread lets go of the hand-off whenever it likes.
  std::exception_ptr error = std::move(handoff->error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

std::size_t MainQueue::run_pending() {
  std::uint64_t last = 0;
  {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) return 0;
    last = queue_.back().sequence;
  }
  // Taken one at a time, so that close() from inside a task also stops this drain, and a nested
  // run_pending() from inside a task cannot run anything twice.
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.front().sequence > last) break;
      task = std::move(queue_.front().task);
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
    }
    ++ran;
  }
  return ran;
}

void MainQueue::close() {
  std::deque<Entry> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(queue_);
    state_changed_.notify_all();
  }
  // Destroyed outside the lock: a dropped task's captures may post (a no-op now) on the way out.
  dropped.clear();
}

}  // namespace mivon::runtime
