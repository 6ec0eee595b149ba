// The URL serializer, the path serializer and the URL API getters.

#include <string>

#include "url/url.h"

namespace mivon::url {

std::string Url::serialize_path() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  // Each segment gets a leading '/', so ["a", ""] serializes as "/a/" and an empty list as "".
  for (const std::string& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::serialize(bool exclude_fragment) const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    // Credentials are written only when there is a host, and a ':' precedes the password only when
    // the password is non-empty.
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host->serialize();
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  }
  // "/." keeps a path that starts with an empty segment from reading as an authority.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += serialize_path();
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::host_string() const {
  if (!host) return {};
  std::string out = host->serialize();
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::hostname() const { return host ? host->serialize() : std::string(); }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::search() const {
  // An empty query yields "" just like an absent one, though serialize still writes a bare '?' for
  // it.
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  // The fragment follows the same rule as search.
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

}  // namespace mivon::url
