#pragma once

// The desktop services on Linux: the opener through GIO's default handlers and the file manager's
// D-Bus interface, custom-scheme links from the command line, the launcher badge, and proxies
// through GIO's default resolver.

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace mivon::platform::gtk {

// Any thread (see platform/services.h).
class GioOpener : public Opener {
 public:
  Result<void> open_url(const std::string& address) override;
  Result<void> reveal_path(const std::filesystem::path& path) override;
};

// Asks GIO's default proxy resolver, the one the web views' network process asks too: GNOME's
// settings when the desktop is GNOME, else libproxy's sources (the http_proxy, https_proxy and
// no_proxy environment variables, and KDE's settings or auto-config scripts where its plugins
// are installed). Any thread; a lookup blocks, so workers only.
class GioProxyResolver : public ProxyResolver {
 public:
  Result<std::string> proxy_for(const url::Url& address) override;
};

// Links of the custom scheme arrive as arguments: in the first command line at launch and in the
// command lines that later launches forward to the running copy.
class ArgvLinkService : public LinkService {
 public:
  explicit ArgvLinkService(std::string scheme) : scheme_(std::move(scheme)) {}
  const std::string& scheme() const { return scheme_; }

  void on_open_url(Listener listener) override;
  Result<std::optional<std::vector<std::string>>> current() override;

  // The links among `args` (the program name excluded). Any thread.
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;
  // Once, on the main thread, from the first command line.
  void set_launch_links(std::vector<std::string> links);
  // Hands a forwarded launch's links to the listeners, as one batch. Main thread.
  void deliver(const std::vector<std::string>& links);

 private:
  const std::string scheme_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::optional<std::vector<std::string>> launch_links_;
};

// Shows `count` on the launcher entry of `app_id` (or removes it), as launchers that follow the
// LauncherEntry convention expect. Any thread: GDBus connections may be shared between threads.
Result<void> send_launcher_badge(GDBusConnection* bus, const std::string& app_id,
                                 std::optional<std::int64_t> count);

}  // namespace mivon::platform::gtk
