/*
 * Implements the GTK build's desktop services on GIO and D-Bus. GioOpener launches the default
 * handler for a URL or asks the file manager to show a file. GioProxyResolver picks the first
 * usable proxy from GIO's resolver. ArgvLinkService keeps the custom-scheme links of the launch
 * and hands later ones to registered listeners, and send_launcher_badge emits the badge signal.
 * Errors from GIO become failed Results carrying the GError message.
 */
#include "gtk/desktop_services.h"

#include "http/client.h"
#include "json/json.h"

namespace mivon::platform::gtk {

namespace {

std::string message_of(const GError* error) {
  // A call that failed without filling in the GError still yields a message.
  return error != nullptr ? error->message : "unknown error";
}

}  // namespace

Result<void> GioOpener::open_url(const std::string& address) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    return fail(message_of(error));
  }
  return success();
}

Result<void> GioOpener::reveal_path(const std::filesystem::path& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree gchar* file_uri = g_file_get_uri(file);

  g_autoptr(GError) error = nullptr;
  if (g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    const gchar* uris[] = {file_uri, nullptr};
    // Calls ShowItems with the file's URI and an empty startup id, waiting at most 3000 ms for the
    // reply.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (reply != nullptr) return success();
  }
  // Any error from getting the bus or from ShowItems is dropped here, because the same GError
  // variable is passed to the launch below, and GLib requires it to be null on entry.
  g_clear_error(&error);

  // Without a file manager service, open the folder that holds the file.
  g_autoptr(GFile) folder = g_file_new_for_path(path.parent_path().c_str());
  g_autofree gchar* folder_uri = g_file_get_uri(folder);
  if (!g_app_info_launch_default_for_uri(folder_uri, nullptr, &error)) return fail(message_of(error));
  return success();
}

Result<std::string> GioProxyResolver::proxy_for(const url::Url& address) {
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(),
                                                  address.href().c_str(), nullptr, &error);
  if (proxies == nullptr) return fail(message_of(error));
  // The list is in the order to try (SOCKS as versions 5, 4a and 4); the first that the
  // program's client can speak is taken. GIO lists placeholders of its own too, such as
  // "use-proxy:" when the helper that runs auto-config scripts cannot be started.
  for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) {
    if (std::string entry = *proxy; !entry.empty() && http::is_usable_proxy(entry)) return entry;
  }
  return fail("the desktop names no proxy that the program can use");
}

void ArgvLinkService::on_open_url(Listener listener) {
  const std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

Result<std::optional<std::vector<std::string>>> ArgvLinkService::current() {
  const std::lock_guard lock(mutex_);
  return launch_links_;
}

std::vector<std::string> ArgvLinkService::links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> links;
  const std::string prefix = scheme_ + ":";
  for (const std::string& arg : args) {
    // Matches "scheme:" case-insensitively in ASCII and needs at least one byte after it: with
    // scheme "foo", "FOO:open" is a link but a bare "foo:" is not.
    if (arg.size() > prefix.size() &&
        g_ascii_strncasecmp(arg.c_str(), prefix.c_str(), prefix.size()) == 0) {
      links.push_back(arg);
    }
  }
  return links;
}

void ArgvLinkService::set_launch_links(std::vector<std::string> links) {
  const std::lock_guard lock(mutex_);
  // An empty list leaves the value unset, so current() answers no launch links rather than an
  // empty list.
  if (!links.empty()) launch_links_ = std::move(links);
}

void ArgvLinkService::deliver(const std::vector<std::string>& links) {
  if (links.empty()) return;
  std::vector<Listener> listeners;
  {
    const std::lock_guard lock(mutex_);
    // Listeners are copied and then called outside the lock, so a listener that registers another
    // through on_open_url does not block on the mutex.
    listeners = listeners_;
  }
  // Every listener gets the same compact JSON array of the links.
  const std::string payload = json::write_compact(json::Value(links));
  for (const Listener& listener : listeners) listener(payload);
}

Result<void> send_launcher_badge(GDBusConnection* bus, const std::string& app_id,
                                 std::optional<std::int64_t> count) {
  if (bus == nullptr) return fail("no session bus for the launcher badge");
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // Without a count, the badge is sent as 0 and hidden through count-visible false.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string app_uri = "application://" + app_id + ".desktop";
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/mivon",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &properties),
                                     &error)) {
    return fail(message_of(error));
  }
  return success();
}

}  // namespace mivon::platform::gtk
