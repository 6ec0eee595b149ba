/*
 * Writes a per-user desktop entry for a program that lives in its own install folder, then makes
 * that entry the desktop's default handler of a URL scheme through GIO. register_own_desktop_entry
 * first finds the entry the desktop would see across the XDG data folders. It only writes the copy
 * in the user's applications folder, and only when that copy is the visible one and
 * is_own_desktop_entry accepts it or none exists. claim_scheme_handler relies on GIO finding that
 * entry by id, so it runs second. Both return true only when they changed something.
 */
#include "gtk/scheme_registration.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "platform/desktop_entry.h"

namespace mivon::platform::gtk {

namespace {

// The bundle's icons, as `cmake --install` lays them out, for the desktop to find in the user's
// theme; an icon already there stays as it is.
void copy_icons(const std::string& app_id, const std::filesystem::path& bundle,
                const std::filesystem::path& data_home) {
  const auto theme = bundle / "share" / "icons" / "hicolor";
  std::error_code error;
  // With the error_code overload a missing theme folder yields an end iterator, so the loop does
  // nothing. Each entry's name is reused as the size folder under data_home.
  for (const auto& size : std::filesystem::directory_iterator(theme, error)) {
    const auto target = data_home / "icons" / "hicolor" / size.path().filename() / "apps" / (app_id + ".png");
    if (std::filesystem::exists(target, error)) continue;
    const auto bytes = read_whole_file(size.path() / "apps" / (app_id + ".png"));
    // A missing source PNG or a failed write is ignored, so icons never make the registration
    // fail.
    if (bytes) (void)write_file_atomically(target, *bytes);
  }
}

}  // namespace

Result<bool> register_own_desktop_entry(const std::string& app_id, const std::filesystem::path& bundle,
                                        const std::filesystem::path& executable) {
  // Checked before anything is read or written.
  if (!can_name_in_desktop_entry(executable.string())) {
    return fail("no desktop entry can name a program whose path is not UTF-8");
  }
  const std::string file_name = app_id + ".desktop";
  const std::filesystem::path data_home = g_get_user_data_dir();
  std::vector<std::filesystem::path> data_dirs;
  // The system folders are kept in the order GLib lists them, for visible_desktop_entry to search.
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) data_dirs.emplace_back(*dir);
  const auto own = data_home / "applications" / file_name;

  const auto visible = visible_desktop_entry(data_home, data_dirs, file_name);
  std::optional<std::string> current;
  if (visible) {
    // Nothing is written in this case, icons included.
    if (*visible != own) return false;  // another install is what the desktop sees
    current = read_whole_file(own);
    // An unreadable copy, or one is_own_desktop_entry rejects, is left untouched.
    if (!current || !is_own_desktop_entry(*current)) return false;
  }
  const auto installed = read_whole_file(bundle / "share" / "applications" / file_name);
  if (!installed) return fail("the install folder holds no " + file_name);
  const auto entry = own_desktop_entry(*installed, executable.string());
  if (!entry) return fail("the install folder's " + file_name + " has no Exec line");
  copy_icons(app_id, bundle, data_home);
  // With no visible entry `current` is empty and never equals `entry`, so the file is written.
  // With identical text nothing is rewritten, though the icons were already copied.
  if (current == entry) return false;
  if (auto written = write_file_atomically(own, *entry); !written) return Error{written.error()};
  return true;
}

Result<bool> claim_scheme_handler(const std::string& app_id, const std::string& scheme) {
  const std::string type = "x-scheme-handler/" + scheme;
  g_autoptr(GAppInfo) current = g_app_info_get_default_for_type(type.c_str(), FALSE);
  // Any default at all, even this program's own, means false, so a second call returns false.
  if (current != nullptr) return false;
  g_autoptr(GDesktopAppInfo) ours = g_desktop_app_info_new((app_id + ".desktop").c_str());
  if (ours == nullptr) return false;  // not installed where the desktop looks
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(ours), type.c_str(), &error)) {
    // Falls back to a fixed message when GIO reports failure without a GError.
    return fail(error != nullptr ? error->message : "the default handler was not recorded");
  }
  return true;
}

}  // namespace mivon::platform::gtk
