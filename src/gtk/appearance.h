#pragma once

// The desktop's light or dark choice, applied to the whole application. GTK 3 reads neither the
// desktop portal's colour scheme nor GNOME's, so without this the windows, menus, dialogs and
// every page's prefers-color-scheme would stay light on a dark desktop.

#include <gio/gio.h>

#include <memory>

#include "gtk/gobject_ptr.h"

namespace mivon::platform::gtk {

class DesktopAppearance {
 public:
  // As the portal numbers them; it asks for any other value to be taken as no preference.
  enum class ColorScheme { no_preference, dark, light };

  // Follows the desktop portal on `bus` (none when null), or GNOME's interface settings where no
  // portal answers; the portal is asked without waiting for its answer, which is applied when it
  // comes. Nothing at all when the user chose a theme through GTK_THEME: null then. Main thread,
  // once GTK is initialised; the choice is followed until the object goes.
  static std::unique_ptr<DesktopAppearance> follow(GDBusConnection* bus);

  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

 private:
  explicit DesktopAppearance(GDBusConnection* bus);
  // All on the main thread.
  static void on_answer(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* signal, GVariant* parameters,
                                 gpointer self);
  static void on_gnome_changed(GSettings* settings, const gchar* key, DesktopAppearance* self);
  static gboolean on_idle(gpointer self);
  // Asks the portal with `method`, ReadOne or the older Read.
  void read(const char* method);
  void follow_gnome_settings();
  // Takes a new choice and applies it once the main loop has handled what came with it, so that
  // of many changes at once only the last is applied.
  void take(ColorScheme scheme);
  // Sets GTK's dark-theme preference, which the web views follow too.
  void apply(ColorScheme scheme);

  GObjectPtr<GDBusConnection> bus_;
  // Ends the portal calls still out when the object goes; their callbacks then leave it alone.
  GObjectPtr<GCancellable> cancellable_;
  guint subscription_ = 0;
  // The idle source that applies `latest_`, 0 when none is waiting.
  guint idle_ = 0;
  ColorScheme latest_ = ColorScheme::no_preference;
  bool asked_older_ = false;
  // Whether the preference holds a value of ours rather than the theme's or the user's.
  bool overridden_ = false;
  GObjectPtr<GSettings> gnome_;
};

}  // namespace mivon::platform::gtk
