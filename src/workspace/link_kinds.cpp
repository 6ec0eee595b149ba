/*
 * Classifies parsed URLs by scheme, path and origin, and opens only web or mail links outside the
 * program.
 */
#include "workspace/link_kinds.h"

namespace mivon {

bool is_external_scheme(const url::Url& address) {
  return address.scheme == "http" || address.scheme == "https" || address.scheme == "mailto";
}

bool is_page_link(const url::Url& address) {
  if (address.scheme != "http" && address.scheme != "https") return false;
  // Tested on the serialised path, so "/p" alone or "/pages/x" does not match.
  return address.serialize_path().starts_with("/p/");
}

bool is_same_origin(const url::Url& a, const url::Url& b) {
  if (a.scheme != b.scheme) return false;
  if (a.host.has_value() != b.host.has_value()) return false;
  // Both hosts are present here, as the test above passed; they compare as serialised text.
  if (a.host && a.host->serialize() != b.host->serialize()) return false;
  return a.effective_port() == b.effective_port();
}

void open_in_browser(platform::Opener& opener, const url::Url& address) {
  if (!is_external_scheme(address)) return;
  (void)opener.open_url(address.href());
}

}  // namespace mivon
