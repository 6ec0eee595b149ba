#pragma once

// UTF-8 helpers for the URL parser (Encoding Standard UTF-8 decode with replacement).

#include <string>
#include <string_view>

namespace mivon::url {

// UTF-8 decode: invalid sequences become U+FFFD, as the Encoding Standard's decoder does.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);
// Replaces invalid UTF-8 sequences with U+FFFD (so the result is a scalar value string).
std::string utf8_sanitize(std::string_view bytes);
bool is_ascii(std::string_view bytes);

}  // namespace mivon::url
