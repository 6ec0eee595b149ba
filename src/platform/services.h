#pragma once

// The platform services the program registers at start-up.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "url/url.h"

namespace mivon::platform {

// Hands links and files to the desktop.
class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `address` with the default handler for its scheme. Any thread.
  virtual Result<void> open_url(const std::string& address) = 0;
  // Shows the file in the file manager, selected. Any thread; it waits for the file manager, so
  // a worker is the place to call it from.
  virtual Result<void> reveal_path(const std::filesystem::path& path) = 0;
};

// Delivers the links of the program's custom scheme, at launch and while running.
class LinkService {
 public:
  using Listener = std::function<void(const std::string& payload)>;
  virtual ~LinkService() = default;
  // `payload` is a JSON array of the link texts of one batch. Any thread; the listener is called
  // on the main thread.
  virtual void on_open_url(Listener listener) = 0;
  // The links the program was launched with: none, a list, or an error. Any thread.
  virtual Result<std::optional<std::vector<std::string>>> current() = 0;
};

// The proxy that the desktop's settings choose for an address: the same answer the web views
// get, so that the program's own requests go where its pages go.
class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // "direct://" for none, else the proxy as "http://host:port" (user and password may come
  // before the host), "https://...", "socks4://...", "socks4a://..." or "socks5://...". Blocks
  // while the settings are read, a proxy auto-config script is fetched and run or a service on
  // the bus answers: workers only, where the server check and the updater make their requests.
  virtual Result<std::string> proxy_for(const url::Url& address) = 0;
};

inline constexpr char direct_proxy[] = "direct://";

// A lookup that fails goes direct: a broken auto-config script or a missing helper must not cut
// the program off from servers that it reaches without a proxy. Workers only.
inline std::string proxy_or_direct(ProxyResolver& resolver, const url::Url& address) {
  auto proxy = resolver.proxy_for(address);
  return proxy ? std::move(*proxy) : std::string(direct_proxy);
}

// A release offered by a release manifest.
struct UpdateRelease {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// Checks a release manifest, then downloads, verifies and installs a release.
class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // Whether an update can ever install here in this run: false for a program that runs from no
  // install folder of its own, or from one that no update could replace, for which no release is
  // ever asked for. Any thread.
  virtual bool takes_updates() = 0;
  // A newer release for this platform, none when nothing newer is offered, or a failure. Both
  // wait on the network: workers only.
  virtual Result<std::optional<UpdateRelease>> check(const std::string& endpoint) = 0;
  virtual Result<void> download_and_install(const UpdateRelease& release) = 0;
};

}  // namespace mivon::platform
