// The host parser: domains (through domain to ASCII), IPv4 in all its forms, IPv6, opaque hosts;
// and the host serializer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/idna.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/utf8.h"

namespace mivon::url {

namespace {

// The IPv4 and IPv6 parsers below run on ASCII bytes, so these byte tests stand in for code point
// tests.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers must check is_ascii_hex_digit first; any other byte falls to the uppercase branch and
// gives a meaningless value.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Always returns at least one part, and consecutive or trailing dots give empty parts: "a..b."
// gives {"a", "", "b", ""}. Callers decide whether to drop the last empty part.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above this are all equally "too big"; saturating keeps the arithmetic in range.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// The IPv4 number parser. nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex; any other leading "0" with more after it selects octal; a lone "0"
  // stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // A bare prefix such as "0x" counts as the number 0, not a failure.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10) {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    } else {
      if (c < '0' || c > '7') return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    // Clamping at 2^40 keeps value * 16 far below the uint64 limit. Every clamped value is still
    // above any limit parse_ipv4 accepts, so it is rejected there.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  // A single trailing dot is ignored ("1.2.3." checks "3"). An empty input, with one empty part,
  // is never a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // An all-digit last label answers at once. Otherwise hex or octal forms count too, so
    // "foo.0x1f" ends in a number.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// The IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  // Only one trailing empty part is dropped; an empty part anywhere else fails below because
  // parse_ipv4_number rejects "".
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte; the last fills all the remaining bytes.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t count = numbers.size();
  // limit is 256^(5 - count): one part may reach 2^32, four parts only 256. For "1.2.3", the limit
  // is 65536 and the result is 3 + (1 << 24) + (2 << 16) = 0x01020003.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// The IPv6 parser (input without the brackets).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Pieces are written left to right. compress records the piece index where "::" stood, and the
  // pieces written after it are moved to the end at the close.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return pointer >= input.size(); };

  // A leading ":" must be part of "::". For "::1" compress becomes 1 and the 1 lands in piece 1
  // before the final move.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth digit is then neither ":" nor ".", so the check
    // below fails it.
    while (length < 4 && !eof() && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (!eof() && at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read are the start of a dotted IPv4 tail, so the pointer rewinds to
      // reparse them as decimal. The tail needs two free pieces, hence the limit of index 6.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(at(pointer))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Each decimal number is shifted into the current piece; the second and fourth complete a
        // piece.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(pointer) == ':') {
      ++pointer;
      // A single trailing ":" after a piece ("1:") fails; "::" at the end is handled by the
      // compress branch on the next pass.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after compress to the top of the array, zeros taking their place. For
    // "::1": swaps = 2 - 1 = 1, so pieces 7 and 1 swap. "::" alone makes no swaps and gives all
    // zeros.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The opaque-host parser.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    // "%" is not a forbidden host code point, so existing percent escapes pass through unchanged.
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return percent_encode(input, EncodeSet::C0Control);
}

// Writes lowercase hex with no leading zeros, so 0x0db8 gives "db8"; the do-while makes 0 give
// "0".
void append_hex(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[4];
  int n = 0;
  do {
    digits[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

// A leading "[" selects IPv6; otherwise non-special schemes get an opaque host. The rest are
// domains, which may turn out to be IPv4 addresses.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    // "[" alone also fails, since its last byte is not "]".
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = Host::Kind::IPv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) {
    auto opaque = parse_opaque_host(input);
    if (!opaque) return std::nullopt;
    host.kind = Host::Kind::Opaque;
    host.name = std::move(*opaque);
    return host;
  }
  // UTF-8 decode without BOM: invalid sequences become U+FFFD, which domain to ASCII rejects.
  const std::string domain = utf8_sanitize(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return std::nullopt;
  // A domain that ends in a number must be a valid IPv4 address or the whole host fails: "foo.1"
  // is not accepted as a domain.
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    host.kind = Host::Kind::IPv4;
    host.ipv4 = *ipv4;
    return host;
  }
  host.kind = Host::Kind::Domain;
  host.name = std::move(*ascii_domain);
  return host;
}

std::string Host::serialize() const {
  switch (kind) {
    case Kind::IPv4: {
      std::string out;
      std::uint32_t n = ipv4;
      for (int i = 3; i >= 0; --i) {
        out += std::to_string((n >> (8 * i)) & 0xFF);
        if (i != 0) out.push_back('.');
      }
      return out;
    }
    case Kind::IPv6: {
      // Compress the first longest run of two or more zero pieces.
      std::optional<std::size_t> compress;
      // Starting at 1 means only runs of two or more zeros compress, and the strict ">" keeps the
      // first of equal runs. For [1,0,0,2,0,0,0,3], the run at 4 wins, giving "[1:0:0:2::3]".
      std::size_t best_length = 1;
      for (std::size_t i = 0; i < 8;) {
        if (ipv6[i] != 0) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < 8 && ipv6[j] == 0) ++j;
        if (j - i > best_length) {
          best_length = j - i;
          compress = i;
        }
        i = j;
      }
      std::string out = "[";
      bool ignore0 = false;
      for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && ipv6[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
          // At index 0 no earlier piece wrote a colon, so both colons are written here. A trailing
          // run gives "[1::]" because the zeros after it are all skipped.
          out += i == 0 ? "::" : ":";
          ignore0 = true;
          continue;
        }
        append_hex(out, ipv6[i]);
        if (i != 7) out.push_back(':');
      }
      out.push_back(']');
      return out;
    }
    case Kind::Domain:
    case Kind::Opaque:
      return name;
    // An empty host, as file URLs have, serializes to nothing.
    case Kind::Empty:
      return {};
  }
  return {};
}

}  // namespace mivon::url
