// Origins (URL Standard section 4.7 and HTML's origin concept).

#include <string>

#include "url/url.h"

namespace mivon::url {

Origin Url::origin() const {
  Origin result;
  if (scheme == "blob") {
    // A blob: URL takes the origin of the URL in its path when that is http or https.
    auto inner = parse(serialize_path());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return result;
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    result.opaque = false;
    result.scheme = scheme;
    result.host = host.value_or(Host{});
    result.port = port;
  }
  // "file" and every other scheme: an opaque origin.
  return result;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host.serialize();
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host == other.host && port == other.port;
}

}  // namespace mivon::url
