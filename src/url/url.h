#pragma once

// WHATWG URL Standard (https://url.spec.whatwg.org/): the URL record, the basic URL parser,
// serialisation, origins and the URL API getters.
//
// Input is UTF-8 text. Invalid UTF-8 sequences are read as U+FFFD (the Encoding Standard's
// UTF-8 decode). Parsing failures have no message: parse() returns std::nullopt.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivon::url {

// A host: a domain, an IPv4 or IPv6 address, an opaque host or the empty host.
struct Host {
  enum class Kind : std::uint8_t { Domain, IPv4, IPv6, Opaque, Empty };

  Kind kind = Kind::Empty;
  std::string name;                   // Domain (ASCII, lowercase) or opaque host (percent-encoded).
  std::uint32_t ipv4 = 0;             // IPv4 address when kind == IPv4.
  std::array<std::uint16_t, 8> ipv6{};  // IPv6 pieces when kind == IPv6.

  // The host serializer: dotted IPv4, "[...]" IPv6 with the longest zero run compressed, the
  // domain or opaque host text, or "" for the empty host.
  std::string serialize() const;

  friend bool operator==(const Host&, const Host&) = default;
};

// The host parser. `is_opaque` is true for non-special URLs.
std::optional<Host> parse_host(std::string_view input, bool is_opaque = false);

// An origin: either opaque or a (scheme, host, port) tuple.
struct Origin {
  bool opaque = true;
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;

  // The ASCII serialisation: "null" for an opaque origin, else scheme "://" host [":" port].
  std::string serialize() const;

  // Same origin: tuples compare by value. This value type cannot tell two opaque origins apart,
  // so an opaque origin is never the same origin as anything.
  bool same_origin(const Origin& other) const;
};

bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme (ftp 21, http/ws 80, https/wss 443); nullopt otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The URL record.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  // A URL has either an opaque path (a single string, e.g. "mailto:x") or a list of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const { return is_special_scheme(scheme); }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  // The port, or the scheme's default port when the URL has none.
  std::optional<std::uint16_t> effective_port() const;

  // The URL serializer.
  std::string serialize(bool exclude_fragment = false) const;
  // The URL path serializer (the pathname getter).
  std::string serialize_path() const;
  Origin origin() const;

  // The URL API getters.
  std::string href() const { return serialize(); }
  std::string origin_string() const { return origin().serialize(); }
  std::string protocol() const { return scheme + ":"; }
  std::string host_string() const;  // the `host` getter: hostname plus ":" port when there is one
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const { return serialize_path(); }
  std::string search() const;
  std::string hash() const;

  // Changes. Values are percent-encoded as the parser's query and fragment states do; tab and
  // newline are removed. nullopt clears the component.
  void set_query(std::optional<std::string_view> query_text);
  void set_fragment(std::optional<std::string_view> fragment_text);
  // The URL API setters: "" clears; one leading "?" / "#" is dropped.
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // Parses `input` with this URL as the base, e.g. resolve("/p/abc?x#y").
  std::optional<Url> resolve(std::string_view input) const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser, without state override. `base` may be null.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// parse() of `input` against the parse of `base`; nullopt when either fails.
std::optional<Url> parse(std::string_view input, std::string_view base);

}  // namespace mivon::url
