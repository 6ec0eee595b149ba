/*
 * Builds the application context on a dedicated thread with an 8 MiB stack and waits for it. A
 * failed build aborts the process, so the caller sees an error only when the thread cannot start.
 */
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "config/app_context.h"

namespace mivon::config {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Shared by the caller and the thread: the assets go in and the context comes out. The caller owns
// it, and the join orders the accesses.
struct ThreadWork {
  AssetTable assets;
  std::optional<AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* work = static_cast<ThreadWork*>(arg);
  work->context = run_context_thread(std::move(work->assets));
  return nullptr;
}

}  // namespace

AppContext run_context_thread(AssetTable assets) {
  auto context = build_app_context(std::move(assets));
  if (!context) {
    std::cerr << context.error() << std::endl;
    std::abort();
  }
  return std::move(context).value();
}

Result<AppContext> build_context_on_thread(AssetTable assets) {
  ThreadWork work{std::move(assets), std::nullopt};
  // std::thread cannot choose its stack size, so this one thread is started through pthreads.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread{};
  // pthread_create is attempted only once the stack size was accepted; either error number is
  // reported through strerror.
  if (error == 0) error = pthread_create(&thread, &attr, context_thread_main, &work);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  }
  pthread_setname_np(thread, "build-context");
  pthread_join(thread, nullptr);
  // After the join, `context` is set, because the thread either fills it or aborts the process.
  return std::move(*work.context);
}

}  // namespace mivon::config
