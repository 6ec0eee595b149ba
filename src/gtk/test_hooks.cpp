#include "gtk/test_hooks.h"

#include <memory>

#include "gtk/gtk_shell.h"
#include "gtk/scheme_handlers.h"

namespace mivon::platform::gtk {

namespace {

// Runs `fn` with the web context on the main thread, and waits for it.
template <class Fn>
Result<void> with_web_context(const App& app, Fn&& fn) {
  auto* shell = dynamic_cast<GtkShell*>(&app.shell());
  if (shell == nullptr) return fail("not the GTK shell");
  Result<void> result = fail("the application is ending");
  shell->main_thread().run_and_wait([&] {
    if (shell->web_context() == nullptr) {
      result = fail("the web context is not set up yet");
      return;
    }
    fn(shell->web_context());
    result = success();
  });
  return result;
}

}  // namespace

Result<void> allow_tls_certificate_for_host(const App& app, const std::string& certificate_pem,
                                            const std::string& host) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate =
      g_tls_certificate_new_from_pem(certificate_pem.c_str(), -1, &error);
  if (certificate == nullptr) return fail(std::string("not a certificate: ") + error->message);
  return with_web_context(app, [&](WebKitWebContext* context) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  });
}

std::map<std::string, std::uint64_t> asset_requests(const App& app) {
  std::map<std::string, std::uint64_t> counts;
  (void)with_web_context(app, [&](WebKitWebContext* context) {
    counts = scheme_counters(context).asset_requests;
  });
  return counts;
}

std::uint64_t bridge_body_bytes_read(const App& app) {
  std::uint64_t bytes = 0;
  (void)with_web_context(app, [&](WebKitWebContext* context) {
    bytes = scheme_counters(context).body_bytes_read;
  });
  return bytes;
}

}  // namespace mivon::platform::gtk
