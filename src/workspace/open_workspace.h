#pragma once

// The start page's `open_workspace` command: checks that a typed address serves the documentation
// service, then remembers the server, grants its pages their commands and sends the calling window
// there, in that order, so that the server's first pages find their commands already allowed.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "config/configuration.h"
#include "platform/app.h"
#include "state/settings.h"

namespace mivon {

// Blocks for the server check (up to its time limit): run it on a worker, never on the main
// thread. `page` is a page link of the server to open instead of its front page. The workspace
// carries the origin the check's request ended at after redirects; messages name the typed host.
// A link handled while the server answered wins: the workspace is answered without being saved
// or opened.
// The proxy to use for an address, as the platform's resolver names it ("direct://" for none).
using ProxyFor = std::function<std::string(const url::Url&)>;

// The check alone: `address` as typed, the workspace (origin after redirects, the name the
// server answered) or the message for the page. Blocks like open_workspace, until `stop` is
// requested at the latest.
Result<Workspace> check_server(const config::Configuration& config, const std::string& address,
                               const ProxyFor& proxy_for, std::stop_token stop = {});

Result<Workspace> open_workspace(const platform::App& app, const platform::Window& window,
                                 const std::string& address,
                                 const std::optional<std::string>& page);

}  // namespace mivon
