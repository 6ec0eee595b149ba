/*
 * Runs the set-up server check on a worker and hands its outcome to the first matching call.
 * start_early_check registers a shared EarlyCheck with the app and spawns a task that stores the
 * outcome under the record's mutex and then wakes waiters; take_early_check looks that record up
 * and waits on it.
 */
#include "workspace/early_check.h"

#include <memory>
#include <utility>

#include "config/app_context.h"
#include "platform/services.h"
#include "workspace/open_workspace.h"

namespace mivon {

void start_early_check(const platform::App& app, const std::string& address) {
  auto record = std::make_shared<EarlyCheck>();
  record->address = address;
  record->started_at = app->runtime().now();
  if (!app.manage(record)) return;
  // The task holds no reference to the application, so that it never outlives it; it holds one
  // only while it asks which proxy the desktop names.
  app.spawn([config = app->context().config, record, weak = app.weak(),
             stop = app->runtime().stopping()] {
    auto outcome = check_server(
        config, record->address,
        [&](const url::Url& check_url) {
          // Locked only for the proxy lookup; once the application is gone the check goes direct.
          const auto shell = weak.lock();
          if (!shell) return std::string(platform::direct_proxy);
          return platform::proxy_or_direct(platform::App(shell)->proxy_resolver(), check_url);
        },
        stop);
    {
      const std::lock_guard lock(record->mutex);
      record->outcome = std::move(outcome);
    }
    record->finished.notify_all();
  });
}

std::optional<Result<Workspace>> take_early_check(const platform::App& app,
                                                  const std::string& address) {
  const auto record = app.state<EarlyCheck>();
  if (!record) return std::nullopt;
  std::unique_lock lock(record->mutex);
  if (record->taken || record->address != address) return std::nullopt;
  record->taken = true;
  // Marked taken before the age test, so a stale outcome is dropped for good: a call 6 s after the
  // start gets none.
  if (app->runtime().now() - record->started_at > early_check_lifetime) return std::nullopt;
  record->finished.wait(lock, [&] { return record->outcome.has_value(); });
  return std::move(record->outcome);
}

}  // namespace mivon
