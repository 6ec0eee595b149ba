/*
 * Converts between UTF-8 bytes and code points. utf8_decode is a state machine: it counts the
 * continuation bytes that a lead byte needs and narrows the allowed range of the first one. It
 * emits U+FFFD for bad or truncated sequences. utf8_append and utf8_encode write code points back
 * as one to four bytes, and utf8_sanitize chains decode and encode.
 */
#include "url/utf8.h"

#include <cstdint>

namespace mivon::url {

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::uint32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // lower and upper bound the next continuation byte. The lead bytes E0, ED, F0 and F4 tighten
  // them to reject overlong forms, surrogates and values past U+10FFFF, and both reset after each
  // accepted byte.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        // Bytes 0x80-0xC1 and 0xF5-0xFF can't start a sequence.
        out.push_back(U'\uFFFD');
      }
      continue;
    }
    // Example: C2 41 yields U+FFFD then 'A', because 0x41 is examined again as a new lead byte.
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it starts the next sequence.
      code_point = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(U'\uFFFD');
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    // Example: E0 A0 80 builds 0x00, then 0x20, then 0x800, giving U+0800.
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out.push_back(static_cast<char32_t>(code_point));
      code_point = 0;
      needed = 0;
      seen = 0;
    }
  }
  // Input that ends inside a sequence yields one U+FFFD.
  if (needed != 0) out.push_back(U'\uFFFD');
  return out;
}

void utf8_append(std::string& out, char32_t code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) utf8_append(out, c);
  return out;
}

std::string utf8_sanitize(std::string_view bytes) { return utf8_encode(utf8_decode(bytes)); }

bool is_ascii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace mivon::url
