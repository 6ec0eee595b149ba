#pragma once

// The two schemes the shell serves itself: `app`, the local asset origin of the start page, and
// `ipc`, the endpoint of the command bridge.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

namespace mivon::platform::gtk {

class GtkShell;

// The origin of the shell's own pages, as the engine writes it in requests.
inline constexpr char local_origin[] = "app://localhost";

// What the schemes were asked since they were registered; the shell's tests read it (main thread).
struct SchemeCounters {
  std::map<std::string, std::uint64_t> asset_requests;  // by path, "/index.html"
  std::uint64_t body_bytes_read = 0;                     // of command calls
};

// Registers both schemes on `context`, whose lifetime their state then shares.
void register_schemes(WebKitWebContext* context, GtkShell* shell);
// The counters of the schemes registered on `context` (main thread).
const SchemeCounters& scheme_counters(WebKitWebContext* context);

// Whether `uri` is an address of the local asset origin.
bool is_local_address(const char* uri);

// The origin of the page at `uri`, as the engine writes it in the Origin header of the page's
// requests: "https://host:port", "app://localhost"; "null" for none.
std::string page_origin(const char* uri);

// The script that gives top frames `window.__mivonBridge`.
const char* bridge_script();

}  // namespace mivon::platform::gtk
