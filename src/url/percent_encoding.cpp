/*
 * Classifies bytes against the URL percent-encode sets and converts text to and from
 * percent-encoded form. Each set predicate is a smaller set plus a few more characters, and
 * in_encode_set dispatches to them by enum value. percent_encode_append walks the input byte by
 * byte and writes one of three things: a '+' for a space when asked, a %XX triple for a byte in
 * the set, or the byte itself. percent_decode turns back only well-formed triples and copies
 * everything else.
 */
#include "url/percent_encoding.h"

namespace mivon::url {

namespace {

// Covers 0x00-0x1F, 0x7F and every byte from 0x80 up, so each non-ASCII UTF-8 byte is encoded in
// every set.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }

bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(unsigned char c) {
  // The range '[' to ']' also takes the backslash between them.
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= ']') || c == '|';
}

bool in_component_set(unsigned char c) {
  // The '$'..'&' range includes '%' itself, so an existing '%' becomes %25.
  return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
}

bool in_form_urlencoded_set(unsigned char c) {
  return in_component_set(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control:
      return in_c0_control_set(byte);
    case EncodeSet::Fragment:
      return in_fragment_set(byte);
    case EncodeSet::Query:
      return in_query_set(byte);
    case EncodeSet::SpecialQuery:
      return in_special_query_set(byte);
    case EncodeSet::Path:
      return in_path_set(byte);
    case EncodeSet::Userinfo:
      return in_userinfo_set(byte);
    case EncodeSet::Component:
      return in_component_set(byte);
    case EncodeSet::FormUrlencoded:
      return in_form_urlencoded_set(byte);
  }
  // Reached only for a value outside the enumerators, and such a byte is treated as in the set.
  return true;
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    // The plus check comes first, so a space gives '+' even where the set would encode it.
    if (space_as_plus && byte == ' ') {
      out.push_back('+');
    } else if (in_encode_set(byte, set)) {
      out.push_back('%');
      // High nibble then low nibble, with uppercase digits: byte 0xC3 becomes %C3.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must be present and hex: "%41" gives 'A', while "%4g" or a trailing "%4" are
    // copied unchanged.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace mivon::url
