#include "gtk/scheme_registration.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace mivon::platform::gtk {

Result<bool> claim_scheme_handler(const std::string& app_id, const std::string& scheme) {
  const std::string type = "x-scheme-handler/" + scheme;
  g_autoptr(GAppInfo) current = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (current != nullptr) return false;
  g_autoptr(GDesktopAppInfo) ours = g_desktop_app_info_new((app_id + ".desktop").c_str());
  if (ours == nullptr) return false;  // not installed where the desktop looks
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(ours), type.c_str(), &error)) {
    return fail(error != nullptr ? error->message : "the default handler was not recorded");
  }
  return true;
}

}  // namespace mivon::platform::gtk
