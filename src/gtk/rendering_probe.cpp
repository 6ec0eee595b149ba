/*
 * Decides, before the engine starts, whether its compositing is turned off. It lists the DRM
 * render nodes and asks EGL whether any device it enumerates is not Mesa's software renderer. It
 * passes both, with the user's setting, to choose_compositing, and sets the engine's switch only
 * when the answer is off. If the switch is already set, nothing is probed.
 */
#include "gtk/rendering_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/compositing_choice.h"

namespace mivon::platform::gtk {

namespace {

// The engine's own switch; set, whatever its value, it turns compositing off for the engine's
// processes, which inherit it.
constexpr char compositing_switch[] = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The list holds names separated by spaces. Only whole names match: in "A B_x", the name "B" is
// not found.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    // npos means the last name has just been compared.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::vector<std::string> find_render_nodes() {
  std::vector<std::string> nodes;
  g_autoptr(GDir) dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return nodes;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) nodes.push_back(std::string("/dev/dri/") + name);
  }
  return nodes;
}

bool has_hardware_egl_device() {
  // EGL_NO_DISPLAY asks for the client extensions. Without device enumeration there is no way to
  // tell, so the answer is true.
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration")) {
    return true;
  }
  const auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  const auto query_device_string =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_device_string == nullptr) return true;
  EGLint count = 0;
  // The first call only counts the devices. The second fills the vector and may report fewer,
  // hence the resize.
  if (!query_devices(0, nullptr, &count) || count <= 0) return true;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return true;
  devices.resize(static_cast<std::size_t>(count));
  // One device without the software extension is enough for true. False only when every listed
  // device is a software one.
  for (EGLDeviceEXT device : devices) {
    // Mesa lists its CPU renderer as a device of its own.
    if (!has_extension(query_device_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software")) {
      return true;
    }
  }
  return false;
}

void choose_engine_compositing() {
  const char* current = g_getenv(compositing_switch);
  const std::optional<std::string> user_setting =
      current != nullptr ? std::optional<std::string>(current) : std::nullopt;
  if (user_setting) return;  // nothing to probe: the user's choice stands
  const std::vector<std::string> nodes = find_render_nodes();
  // Without a render node, EGL is not asked at all.
  const bool hardware = !nodes.empty() && has_hardware_egl_device();
  if (choose_compositing(nodes, hardware, user_setting) == Compositing::off) {
    // Any value turns compositing off; TRUE overwrites whatever is there.
    g_setenv(compositing_switch, "1", TRUE);
  }
}

}  // namespace mivon::platform::gtk
