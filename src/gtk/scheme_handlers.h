#pragma once

// The two schemes the shell serves itself: `app`, the local asset origin of the start page, and
// `ipc`, the endpoint of the command bridge.

#include <webkit2/webkit2.h>

#include <string>

namespace mivon::platform::gtk {

class GtkShell;

// The origin of the shell's own pages, as the engine writes it in requests.
inline constexpr char local_origin[] = "app://localhost";

void register_schemes(WebKitWebContext* context, GtkShell* shell);

// The origin of the page at `uri`, as the engine writes it in the Origin header of the page's
// requests: "https://host:port", "app://localhost"; "null" for none.
std::string page_origin(const char* uri);

// The script that gives top frames `window.__mivonBridge`.
const char* bridge_script();

}  // namespace mivon::platform::gtk
