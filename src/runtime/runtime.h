#pragma once

// The asynchronous runtime: worker threads for tasks that must not hold up the main thread, sleeps
// on the uptime clock that shutdown can cut short, and the hand-off of work to the main thread.

#include <chrono>
#include <functional>
#include <stop_token>

namespace mivon::runtime {

using Task = std::function<void()>;

// The system's uptime clock: monotonic, and it does not advance while the computer sleeps.
using Uptime = std::chrono::nanoseconds;

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs `task` on a worker thread; nothing waits for it.
  virtual void spawn(Task task) = 0;

  // Blocks the calling worker for `duration` of uptime. Returns false when the runtime shuts down
  // first, so that long-lived tasks can end.
  virtual bool sleep_for(Uptime duration) = 0;

  // The current reading of the uptime clock.
  virtual Uptime now() const = 0;

  // Requested once shutdown begins: a task blocked on something outside (a request to a server
  // that does not answer) ends early with it, instead of holding the shutdown that joins it.
  virtual std::stop_token stopping() const = 0;
};

// Carries work to the thread that owns the windows.
class MainThread {
 public:
  virtual ~MainThread() = default;

  virtual bool is_main_thread() const = 0;

  // Queues `task` to run on the main thread, after everything queued before it.
  virtual void post(Task task) = 0;

  // Runs `task` on the main thread and waits for it; runs it at once on the main thread itself.
  virtual void run_and_wait(Task task) = 0;
};

}  // namespace mivon::runtime
