#include "workspace/address.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "url/utf8.h"

namespace mivon {

namespace {

// Drops characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text) {
  std::u32string chars = url::utf8_decode(text);
  const auto is_space = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  const auto first = std::find_if_not(chars.begin(), chars.end(), is_space);
  // Searching backwards only down to first keeps the two scans from crossing, and all-white-space
  // input gives an empty range.
  const auto last = std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), is_space);
  return url::utf8_encode(std::u32string(first, last.base()));
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal numbers from 0 to 255, without leading zeros.
bool is_dotted_ipv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = s.find('.');
    const std::string_view number = part < 3 ? s.substr(0, dot) : s;
    if (part < 3 && dot == std::string_view::npos) return false;
    if (!is_ascii_digits(number) || number.size() > 3) return false;
    if (number.size() > 1 && number.front() == '0') return false;
    if (std::stoi(std::string(number)) > 255) return false;
    if (part < 3) s.remove_prefix(dot + 1);
  }
  return true;
}

bool is_ipv6(std::string_view s) {
  if (s.find('%') != std::string_view::npos) return false;  // no zone index
  in6_addr address{};
  return inet_pton(AF_INET6, std::string(s).c_str(), &address) == 1;
}

bool is_ip_address(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return is_dotted_ipv4(host) || is_ipv6(host);
}

// The host name of a scheme-less address: its host part without a numeric port.
std::string_view host_name_of(std::string_view address) {
  const std::string_view host_part = address.substr(0, address.find_first_of("/?#"));
  const std::size_t colon = host_part.rfind(':');
  // Only an all-digit tail counts as a port: "[::1]:3000" gives "[::1]", while "[::1]" keeps its
  // whole text because "1]" isn't digits.
  if (colon != std::string_view::npos && is_ascii_digits(host_part.substr(colon + 1))) {
    return host_part.substr(0, colon);
  }
  return host_part;
}

bool wants_http(std::string_view host_name) {
  return host_name == "localhost" || host_name.ends_with(".localhost") ||
         is_ip_address(host_name);
}

}  // namespace

Result<url::Url> parse_workspace_address(std::string_view input, std::string_view example_host) {
  const std::string white_space_trimmed = trim_white_space(input);
  std::string_view trimmed = white_space_trimmed;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  if (trimmed.empty()) {
    return fail("Enter the address you open Mivon at, like " + std::string(example_host) + ".");
  }

  std::string candidate(trimmed);
  if (trimmed.find("://") == std::string_view::npos) {
    candidate = (wants_http(host_name_of(trimmed)) ? "http://" : "https://") + candidate;
  }

  // Path, query and credentials survive this parse but are dropped when only the origin is
  // returned.
  const auto parsed = url::parse(candidate);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host) {
    return fail("\u201c" + std::string(trimmed) + "\u201d isn't a web address. Try something like " +
                std::string(example_host) + ".");
  }
  // An http or https URL with a host always has an origin that parses.
  return *url::parse(serialize_origin(*parsed));
}

std::string serialize_origin(const url::Url& address) { return address.origin().serialize(); }

bool is_workspace_origin(std::string_view text) {
  const auto parsed = url::parse(text);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") &&
         serialize_origin(*parsed) == text;
}

std::string workspace_host_text(const url::Url& address) {
  const std::string text = address.href();
  const std::size_t scheme_end = address.scheme.size();  // where the ":" after the scheme stands
  // A URL without a host, like "mailto:x", has no "//" here and gives "".
  if (text.compare(scheme_end, 3, "://") != 0) return {};
  const std::size_t start = scheme_end + 3;
  // Neither user information nor a host can hold these unescaped, so the first one starts the path.
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  return text.substr(start, end - start);
}

}  // namespace mivon
