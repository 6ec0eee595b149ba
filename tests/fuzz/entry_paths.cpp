// The names in a release package, checked without unpacking: an entry path the check accepts is
// made of plain names only, and a link target it lets through stays inside the bundle however the
// names are read. The input is an entry path, a zero byte, then a link target.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/entry_paths.h"

namespace {

const std::filesystem::path root = "/bundle";

bool inside(const std::filesystem::path& path) {
  const auto relative = path.lexically_normal().lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view entry = input.substr(0, zero);
  const std::string_view target = zero == std::string_view::npos ? "" : input.substr(zero + 1);

  const auto parts = mivon::updater::entry_components(entry);
  if (!parts) return 0;
  std::filesystem::path at = root;
  for (const std::string& part : *parts) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
      std::abort();
    }
    at /= part;
  }
  if (!parts->empty() && !inside(at)) std::abort();

  if (!target.empty() && target.find('\0') == std::string_view::npos &&
      mivon::updater::link_stays_inside(*parts, target)) {
    if (target.front() == '/') std::abort();
    // Read from the folder the link sits in; every step of the walk, not only where it ends,
    // stays inside, so that no prefix of the target names a place outside either.
    std::filesystem::path walk = parts->empty() ? root : at.parent_path();
    std::string_view rest = target;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      walk /= std::string(rest.substr(0, slash));
      if (walk.lexically_normal() != root && !inside(walk)) std::abort();
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return 0;
}
