/*
 * Tracks the files a window finished downloading and lets the page reveal only those. Each
 * finished path is stored as its components in the Desktop state's locked set, and the window is
 * sent the file's name and path. A reveal request must match a stored entry before the resolved
 * path goes to the opener.
 */
#include "downloads/downloads.h"

#include <system_error>

#include "url/utf8.h"

namespace mivon {

// Splits on '/', dropping empty pieces and every "." except a leading one in a relative path; a
// leading "/" becomes its own component. For example, "/a//./b/" gives {"/", "a", "b"}, and "./a"
// gives {".", "a"}.
PathComponents path_components(std::string_view path) {
  PathComponents components;
  const bool absolute = path.starts_with('/');
  if (absolute) components.emplace_back("/");
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty()) {
      if (piece != "." || (first && !absolute)) components.emplace_back(piece);
      first = false;
    }
    start = end + 1;
  }
  return components;
}

json::Value download_finished_payload(std::string_view path) {
  const PathComponents components = path_components(path);
  std::string name;
  if (!components.empty()) {
    const std::string& last = components.back();
    // The name is the last component unless that is "/", "." or "..", in which case it stays
    // empty.
    if (last != "/" && last != "." && last != "..") name = last;
  }
  json::Value payload = json::Value::object();
  payload["name"] = url::utf8_sanitize(name);
  payload["path"] = url::utf8_sanitize(path);
  return payload;
}

bool handle_download(const platform::Window& window, platform::DownloadEvent& event) {
  if (event.kind == platform::DownloadEvent::Kind::requested) return true;
  // Download requests, failed downloads and finishes without a path pass through untouched; every
  // branch answers true.
  if (!event.success || !event.path) return true;
  const std::string path = event.path->native();
  const platform::App app = window->app();
  const auto desktop = app.state<Desktop>();
  if (!desktop) return true;
  desktop->downloads.with([&](std::set<PathComponents>& downloads) {
    downloads.insert(path_components(path));
  });
  (void)app->emit_to(window->label(), "download-finished", download_finished_payload(path));
  return true;
}

Result<json::Value> reveal_download(const platform::App& app, const std::string& path) {
  const auto desktop = app.state<Desktop>();
  const PathComponents wanted = path_components(path);
  // Paths are compared by components, so "/d//f" and "/d/./f" match a stored "/d/f". The canonical
  // path is resolved only afterwards, for the opener.
  const bool known = desktop && desktop->downloads.with([&](const std::set<PathComponents>& downloads) {
    return downloads.contains(wanted);
  });
  if (!known) return fail("Mivon didn't download that file.");
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return fail("Couldn't show the file.");
  if (!app->opener().reveal_path(canonical)) return fail("Couldn't show the file.");
  return json::Value(nullptr);
}

}  // namespace mivon
