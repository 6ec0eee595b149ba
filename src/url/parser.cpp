// The basic URL parser (URL Standard section 4.4), without state override.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/utf8.h"

namespace mivon::url {

namespace {

// Lies outside the Unicode range, so no decoded input can equal it. The loop runs each state once
// with it, so a state can finish its buffer at the end of the input.
constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

// A Windows drive letter: an ASCII alpha followed by ":" or "|" (normalized: ":" only).
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized && s[1] == '|'));
}

// Whether the code points starting at `from` start with a Windows drive letter.
bool starts_with_windows_drive_letter(std::u32string_view input, std::size_t from) {
  // from may equal the size. Two code points are needed, and a third must be absent or a
  // delimiter: "c:/x" qualifies, "c:x" does not.
  if (from > input.size() || input.size() - from < 2) return false;
  const std::u32string_view s = input.substr(from);
  if (!is_ascii_alpha(s[0]) || (s[1] != U':' && s[1] != U'|')) return false;
  return s.size() == 2 || s[2] == U'/' || s[2] == U'\\' || s[2] == U'?' || s[2] == U'#';
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
         iequals_ascii(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_windows_drive_letter(url.path[0], /*normalized=*/true)) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Counts non-continuation bytes, letting the authority state step back over its buffer in code
// points.
std::size_t code_point_length(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// An ASCII code point is judged as one byte; others are encoded to UTF-8 and each byte is judged
// by the set, so non-ASCII always comes out as percent escapes.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    const char ascii = static_cast<char>(c);
    percent_encode_append(out, std::string_view(&ascii, 1), set);
    return;
  }
  std::string bytes;
  utf8_append(bytes, c);
  percent_encode_append(out, bytes, set);
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r'; }

}  // namespace

std::optional<Url> parse(std::string_view raw_input, const Url* base) {
  // Decode, strip leading and trailing C0 control or space, remove all tab and newline.
  const std::u32string decoded = utf8_decode(raw_input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
  // Tabs and newlines are dropped anywhere, after the ends are trimmed, so "ht\ntp:" reads as
  // "http:".
  std::u32string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_tab_or_newline(decoded[i])) input.push_back(decoded[i]);
  }

  Url url;
  bool special = false;  // url.is_special(), updated whenever url.scheme changes
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // Signed because states step back with --pointer, which can reach -1 before the loop's
  // ++pointer.
  std::ptrdiff_t pointer = 0;

  // The code point `offset` positions after the pointer, or kEof.
  const auto peek = [&](std::ptrdiff_t offset) -> char32_t {
    const std::ptrdiff_t i = pointer + offset;
    return (i >= 0 && i < size) ? input[static_cast<std::size_t>(i)] : kEof;
  };

  for (;; ++pointer) {
    const char32_t c = peek(0);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          utf8_append(buffer, ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Stepping back makes the next state see this same code point.
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
          utf8_append(buffer, ascii_lower(c));
        } else if (c == U':') {
          url.scheme = std::move(buffer);
          special = url.is_special();
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (peek(1) == U'/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // With no "/" after the colon, as in "mailto:a", the rest is an opaque path rather
            // than segments.
            url.has_opaque_path = true;
            url.opaque_path.clear();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // The loop's ++pointer brings this to 0, so the input is reread as schemeless. This
          // covers "foo/bar", and "foo" ending at kEof.
          pointer = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // Without a scheme a base is needed. A base with an opaque path allows only a fragment, as
        // "#x" against "mailto:a".
        if (base == nullptr || (base->has_opaque_path && c != U'#')) return std::nullopt;
        if (base->has_opaque_path && c == U'#') {
          url.scheme = base->scheme;
          special = url.is_special();
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == U'/' && peek(1) == U'/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == U'/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        special = url.is_special();
        if (c == U'/' || (special && c == U'\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == U'?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == U'#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A relative path replaces the base's last segment: "c" against "/a/b" gives "/a/c".
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == U'/' || c == U'\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == U'/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == U'/' && peek(1) == U'/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != U'/' && c != U'\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == U'@') {
          // A later "@" shows the earlier one belonged to the userinfo. Because "%" is not encoded
          // here, "a@b@c" gives username "a%40b" and host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char byte : buffer) {
            // Only the first ":" across the whole userinfo switches to the password; later colons
            // are encoded into it.
            if (byte == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url.password : url.username;
            percent_encode_append(target, std::string_view(&byte, 1), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (special && c == U'\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(code_point_length(buffer)) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          utf8_append(buffer, c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address, not to the port.
        if (c == U':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (special && c == U'\\')) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == U'[') inside_brackets = true;
          if (c == U']') inside_brackets = false;
          utf8_append(buffer, c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (special && c == U'\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checked after each digit, so the value never overflows. "65536" fails, while
              // leading zeros pass: "080" is 80.
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        url.host = Host{};
        if (c == U'/' || c == U'\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == U'?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == U'#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A relative file path starting with a drive letter drops the base path rather than
            // shortening it.
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == U'/' || c == U'\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer)) &&
                !base->path.empty() && is_windows_drive_letter(base->path[0], true)) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The Windows drive letter quirk: the buffer is kept and used by the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::nullopt;
            // "localhost" is stored as an empty host.
            if (host->kind == Host::Kind::Domain && host->name == "localhost") host = Host{};
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          utf8_append(buffer, c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          // A special path swallows one leading slash or backslash; other code points are reread
          // by the path state.
          if (c != U'/' && c != U'\\') --pointer;
        } else if (c == U'?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == U'#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != U'/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == U'/' || (special && c == U'\\') || c == U'?' ||
            c == U'#') {
          const bool slash = c == U'/' || (special && c == U'\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            // A ".." or "." that ends the path still leaves a trailing empty segment: "/a/b/.."
            // gives "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              // A drive letter as the first file segment is normalized: "C|" becomes "C:".
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == U'?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == U'#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          // The buffer holds encoded text, which is why the dot-segment tests also match "%2e"
          // forms.
          append_encoded(buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == U'?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == U'#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == U' ') {
          const char32_t next = peek(1);
          // A space just before "?" or "#" is written as "%20"; other spaces stay literal.
          url.opaque_path += (next == U'?' || next == U'#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque_path, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == U'#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.query,
                         c, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Ends after the pass at kEof (pointer == size). A state that stepped back at kEof leaves
    // pointer at size - 1, so the next state also gets a pass at kEof.
    if (pointer >= size) break;
  }
  return url;
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base is parsed with no base of its own; if that fails, so does the whole call.
  auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

// This URL serves as the base, so relative input such as "/desktop/latest.json" keeps its scheme,
// host and port.
std::optional<Url> Url::resolve(std::string_view input) const { return parse(input, this); }

}  // namespace mivon::url
