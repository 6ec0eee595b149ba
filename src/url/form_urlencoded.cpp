/*
 * Turns form-urlencoded text into an ordered list of name/value pairs and back. Parsing splits on
 * "&" and the first "=", then sends each part through decode_part. Serializing sends each part
 * through form_urlencode and joins the pairs. Order and duplicate names are kept both ways.
 */
#include "url/form_urlencoded.h"

#include "url/percent_encoding.h"
#include "url/utf8.h"

namespace mivon::url {

namespace {

std::string decode_part(std::string_view part) {
  std::string bytes(part);
  for (char& c : bytes) {
    // "+" becomes a space before percent-decoding, so an encoded "%2B" still decodes to a literal
    // "+".
    if (c == '+') c = ' ';
  }
  return utf8_sanitize(percent_decode(bytes));
}

}  // namespace

FormList parse_form_urlencoded(std::string_view input) {
  FormList list;
  std::size_t start = 0;
  // "<=" lets the loop visit the piece after a trailing "&" (empty, so skipped); "" and "a&" both
  // end once start passes the size.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view sequence = input.substr(start, amp - start);
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      list.emplace_back(decode_part(name), decode_part(value));
    }
    start = amp + 1;
  }
  return list;
}

std::string form_urlencode(std::string_view text) {
  return percent_encode(utf8_sanitize(text), EncodeSet::FormUrlencoded, /*space_as_plus=*/true);
}

std::string serialize_form_urlencoded(const FormList& list) {
  std::string out;
  for (const auto& [name, value] : list) {
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace mivon::url
