#include "updates/update_task.h"

#include <chrono>
#include <cstdlib>

#include "config/app_context.h"
#include "url/url.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

using namespace std::chrono_literals;

constexpr runtime::Uptime first_wait = 2s;
constexpr runtime::Uptime hourly_wait = 3600s;

// The installed version, or none when nothing was installed; every failure ends quietly.
std::optional<std::string> attempt_update(const platform::App& app) {
  const auto endpoint = update_endpoint(app->context().config);
  if (!endpoint) return std::nullopt;
  platform::UpdaterService& updater = app->updater();
  const auto offered = updater.check(*endpoint);
  if (!offered || !*offered) return std::nullopt;
  if (!updater.download_and_install(**offered)) return std::nullopt;
  return (*offered)->version;
}

}  // namespace

std::optional<std::string> update_endpoint(const config::Configuration& config) {
  const auto cloud = make_cloud_workspace(config);
  if (!cloud) return std::nullopt;
  const auto origin = url::parse(cloud->origin);
  if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
  const auto endpoint = origin->resolve("/desktop/latest.json");
  if (!endpoint) return std::nullopt;
  return endpoint->href();
}

void run_update_loop(platform::App app) {
  // A distribution's package, a build tree or a bundle that no release could replace: nothing to
  // ask the release server about, now or in an hour.
  if (!app->updater().takes_updates()) return;
  runtime::Runtime& clock = app->runtime();
  if (!clock.sleep_for(first_wait)) return;
  std::optional<std::string> installed_version;
  while (true) {
    if (!installed_version) installed_version = attempt_update(app);
    if (installed_version) (void)app->emit(update_installed_event, json::Value(*installed_version));
    if (!clock.sleep_for(hourly_wait)) return;
  }
}

void restart_to_update(const platform::App& app) {
  app->restart();
  std::abort();  // a shell whose restart returned
}

}  // namespace mivon
