#include "workspace/open_workspace.h"

#include <chrono>
#include <cstdint>
#include <variant>

#include "config/app_context.h"
#include "http/client.h"
#include "workspace/link_kinds.h"
#include "state/desktop.h"
#include "workspace/address.h"
#include "workspace/auth_config.h"
#include "workspace/early_check.h"
#include "workspace/grants.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

constexpr char product_token[] = "MivonDesktop";
constexpr std::chrono::seconds check_timeout{10};

std::string connection_hint(const url::Url& origin, const config::Configuration& config) {
  const std::string host = origin.host ? origin.host->serialize() : std::string();
  return host.ends_with(config.mesh_vpn_dns_suffix)
             ? "Make sure Tailscale is connected, then try again."
             : "Check the address and your connection.";
}

std::string send_failure_message(const http::SendFailure& failure, const std::string& host,
                                 const std::string& hint) {
  if (failure.timed_out) return host + " took too long to answer. " + hint;
  return "Couldn't reach " + host + ". " + hint;
}

// The requested page when it is a page link of the server the check ended at; the server's
// front page otherwise.
url::Url choose_target(const std::optional<std::string>& page, const std::string& final_origin) {
  if (page) {
    const auto parsed = url::parse(*page);
    if (parsed && is_page_link(*parsed) && serialize_origin(*parsed) == final_origin) return *parsed;
  }
  // An http or https origin always parses.
  return *url::parse(final_origin);
}

}  // namespace

Result<Workspace> check_server(const config::Configuration& config, const std::string& address,
                               const ProxyFor& proxy_for, std::stop_token stop) {
  const auto origin_url = parse_workspace_address(address, config.example_host);
  if (!origin_url) return fail(origin_url.error());
  const std::string host = workspace_host_text(*origin_url);

  // Resolving a path against an http or https origin cannot fail.
  const url::Url check_url = *origin_url->resolve("/api/auth/config");
  http::ClientSettings settings;
  settings.user_agent = std::string(product_token) + "/" + config.version;
  settings.total_timeout = check_timeout;
  settings.proxy = proxy_for(check_url);
  settings.stop = std::move(stop);
  auto client = http::build_client(settings);
  if (!client) return fail(client.error());

  const http::Outcome outcome = http::get(*client, check_url);
  if (const auto* failure = std::get_if<http::SendFailure>(&outcome)) {
    return fail(send_failure_message(*failure, host, connection_hint(*origin_url, config)));
  }
  const auto& response = std::get<http::Response>(outcome);
  const std::string final_origin = serialize_origin(response.final_url);

  const std::string not_a_server =
      host + " doesn't look like a Mivon server. Check the address you use in your browser.";
  if (response.status < 200 || response.status > 299 || !response.body) return fail(not_a_server);
  auto auth = read_auth_config(*response.body);
  if (!auth) return fail(not_a_server);
  return Workspace{final_origin, std::move(auth->workspace_name)};
}

Result<Workspace> open_workspace(const platform::App& app, const platform::Window& window,
                                 const std::string& address,
                                 const std::optional<std::string>& page) {
  const auto desktop = app.state<Desktop>();
  const std::uint64_t generation = desktop->navigation_generation.load();

  // The start page's first call for the saved server takes the check made at set-up.
  auto checked = take_early_check(app, address);
  if (!checked) {
    checked = check_server(
        app->context().config, address,
        [&](const url::Url& check_url) { return platform::proxy_or_direct(app->proxy_resolver(), check_url); },
        app->runtime().stopping());
  }
  if (!*checked) return fail(checked->error());
  Workspace workspace = std::move(**checked);
  const std::string final_origin = workspace.origin;

  // A custom-scheme link took the user to a known workspace's page meanwhile; that stands.
  if (desktop->navigation_generation.load() != generation) return workspace;

  const url::Url target = choose_target(page, final_origin);
  // Saved and granted before the window goes there, so that the first page load already counts
  // as the current workspace's and its first command calls are allowed.
  if (auto saved = remember_workspace(*desktop, workspace); !saved) {
    return fail("Couldn't save this workspace: " + saved.error());
  }
  if (auto granted = allow_workspace_ipc(app, final_origin); !granted) return fail(granted.error());
  if (auto navigated = window->navigate(target, platform::LoadBy::user); !navigated) return fail(navigated.error());
  return workspace;
}

}  // namespace mivon
