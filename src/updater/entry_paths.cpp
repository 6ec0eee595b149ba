/*
 * Turns archive entry names into components below the package's top folder, and checks without
 * touching the disk whether a link's target stays inside.
 */
#include "updater/entry_paths.h"

namespace mivon::updater {

Result<std::vector<std::string>> entry_components(std::string_view path) {
  if (path.empty()) return fail("an entry has no name");
  if (path.front() == '/') return fail("an entry has an absolute path");
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return fail("an entry path climbs out with \"..\"");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // The first component is the top folder: "app/bin/run" gives {"bin", "run"}, and "app/" gives
  // {}.
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

bool link_stays_inside(const std::vector<std::string>& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> at;
  // Starts from the link's own folder, its entry without the last component: a link at {"bin",
  // "run"} starts at {"bin"}, so "../x" passes while "../../x" fails on the second "..".
  for (std::size_t i = 0; i + 1 < entry.size(); ++i) at.emplace_back(entry[i]);
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace mivon::updater
