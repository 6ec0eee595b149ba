// The release manifest as any server could send it: no crash, and a release the reader offers is
// newer than the running version, names its version in a form that reads back to itself, points
// at an absolute address and carries a well-formed date when it carries one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/manifest.h"
#include "updater/semver.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const mivon::SemVer running = *mivon::parse_semver("0.1.22");
  static const std::vector<std::string> keys = {"linux-x86_64-tar", "linux-x86_64"};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto read = mivon::updater::read_manifest(body, running, keys);
  if (!read || !*read) return 0;
  const mivon::updater::Release& release = **read;
  const auto version = mivon::parse_semver(release.version);
  if (!version || mivon::to_string(*version) != release.version) std::abort();
  if (mivon::compare_with_build(*version, running) <= 0) std::abort();
  if (!mivon::url::parse(release.url)) std::abort();
  if (release.pub_date && !mivon::updater::is_rfc3339(*release.pub_date)) std::abort();
  return 0;
}
