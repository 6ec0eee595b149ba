#include "gtk/appearance.h"

#include <gtk/gtk.h>

#include <cstring>
#include <utility>

namespace mivon::platform::gtk {

namespace {

using ColorScheme = DesktopAppearance::ColorScheme;

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char settings_interface[] = "org.freedesktop.portal.Settings";
constexpr char appearance_namespace[] = "org.freedesktop.appearance";
constexpr char scheme_key[] = "color-scheme";
constexpr char gnome_schema[] = "org.gnome.desktop.interface";
constexpr char prefer_dark_property[] = "gtk-application-prefer-dark-theme";

ColorScheme scheme_of_portal_value(GVariant* value) {
  g_autoptr(GVariant) inner = g_variant_ref(value);
  // The older Read wraps the value in one more variant than ReadOne and SettingChanged do.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    g_autoptr(GVariant) outer = g_steal_pointer(&inner);
    inner = g_variant_get_variant(outer);
  }
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return ColorScheme::no_preference;
  switch (g_variant_get_uint32(inner)) {
    case 1: return ColorScheme::dark;
    case 2: return ColorScheme::light;
    default: return ColorScheme::no_preference;
  }
}

ColorScheme scheme_of_gnome_value(const char* value) {
  if (std::strcmp(value, "prefer-dark") == 0) return ColorScheme::dark;
  if (std::strcmp(value, "prefer-light") == 0) return ColorScheme::light;
  return ColorScheme::no_preference;
}

bool user_chose_theme() {
  // GTK itself takes an empty GTK_THEME for none.
  const char* theme = g_getenv("GTK_THEME");
  return theme != nullptr && *theme != '\0';
}

}  // namespace

std::unique_ptr<DesktopAppearance> DesktopAppearance::follow(GDBusConnection* bus) {
  // A theme named in GTK_THEME wins over the desktop's choice in GTK's own drawing, but the web
  // views would still turn dark with the preference: so it is left alone altogether.
  if (user_chose_theme()) return nullptr;
  return std::unique_ptr<DesktopAppearance>(new DesktopAppearance(bus));
}

DesktopAppearance::DesktopAppearance(GDBusConnection* bus) : cancellable_(g_cancellable_new()) {
  if (bus == nullptr) {
    follow_gnome_settings();
    return;
  }
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  // Listening before asking, so that a change between the answer and the subscription is not lost.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
  read("ReadOne");
}

DesktopAppearance::~DesktopAppearance() {
  g_cancellable_cancel(cancellable_.get());
  if (idle_ != 0) g_source_remove(idle_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  if (gnome_) g_signal_handlers_disconnect_by_data(gnome_.get(), this);
}

void DesktopAppearance::read(const char* method) {
  // Asynchronous: the start-up does not wait for a portal that is slow to start or never answers.
  g_dbus_connection_call(bus_.get(), portal_name, portal_path, settings_interface, method,
                         g_variant_new("(ss)", appearance_namespace, scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), on_answer, this);
}

void DesktopAppearance::on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Cancelled: the object is gone.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<DesktopAppearance*>(data);
  if (reply != nullptr) {
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    // Through the same queue as the changes, so that one that came before the answer is not
    // applied after it.
    self->take(scheme_of_portal_value(value));
  } else if (!self->asked_older_ && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    // A portal older than ReadOne.
    self->asked_older_ = true;
    self->read("Read");
  } else {
    self->follow_gnome_settings();
  }
}

void DesktopAppearance::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, appearance_namespace) != 0 || std::strcmp(key, scheme_key) != 0) return;
  static_cast<DesktopAppearance*>(self)->take(scheme_of_portal_value(value));
}

void DesktopAppearance::follow_gnome_settings() {
  if (gnome_) return;
  // Creating settings for a schema that is not installed aborts the program: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, gnome_schema, TRUE);
  // GNOME before 42 has the schema without the key.
  if (schema == nullptr || !g_settings_schema_has_key(schema, scheme_key)) return;
  gnome_.reset(g_settings_new_full(schema, nullptr, nullptr));
  g_signal_connect(gnome_.get(), "changed::color-scheme", G_CALLBACK(on_gnome_changed), this);
  // At once: at start this comes before the first window is built, which then needs no second
  // loading of the theme. It is the newest choice, also over one still waiting.
  g_autofree gchar* value = g_settings_get_string(gnome_.get(), scheme_key);
  latest_ = scheme_of_gnome_value(value);
  apply(latest_);
}

void DesktopAppearance::on_gnome_changed(GSettings* settings, const gchar*, DesktopAppearance* self) {
  g_autofree gchar* value = g_settings_get_string(settings, scheme_key);
  self->take(scheme_of_gnome_value(value));
}

void DesktopAppearance::take(ColorScheme scheme) {
  latest_ = scheme;
  // Each application loads GTK's theme again, some milliseconds and more with windows open: a
  // desktop flapping between its schemes must not keep the main thread doing only that. Above
  // the priority of layout and drawing, so that the windows are drawn once, in the new scheme;
  // below that of the bus's messages, so that a burst of them is read before anything is applied.
  if (idle_ == 0) idle_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_idle, this, nullptr);
}

gboolean DesktopAppearance::on_idle(gpointer data) {
  auto* self = static_cast<DesktopAppearance*>(data);
  self->idle_ = 0;
  self->apply(self->latest_);
  return G_SOURCE_REMOVE;
}

void DesktopAppearance::apply(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (scheme == ColorScheme::no_preference) {
    // Back to what the theme and the user's own GTK settings say.
    if (std::exchange(overridden_, false)) gtk_settings_reset_property(settings, prefer_dark_property);
    return;
  }
  gboolean dark = FALSE;
  g_object_get(settings, prefer_dark_property, &dark, nullptr);
  const bool wanted = scheme == ColorScheme::dark;
  // Every setting of the preference, even to the value it has, makes GTK load its theme again:
  // some 15 ms on the main thread, at start while the first window is being built.
  if ((dark != FALSE) == wanted) return;
  g_object_set(settings, prefer_dark_property, wanted ? TRUE : FALSE, nullptr);
  overridden_ = true;
}

}  // namespace mivon::platform::gtk
