#pragma once

// application/x-www-form-urlencoded (URL Standard section 5): the parser and serializer that
// back URLSearchParams.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivon::url {

using FormList = std::vector<std::pair<std::string, std::string>>;

// Splits on "&", then each sequence on its first "="; "+" becomes a space; then percent-decodes
// and UTF-8 decodes (invalid sequences become U+FFFD). Empty sequences are skipped.
FormList parse_form_urlencoded(std::string_view input);

// name=value pairs joined by "&"; each part is percent-encoded with the
// application/x-www-form-urlencoded percent-encode set, a space becoming "+".
std::string serialize_form_urlencoded(const FormList& list);

// One string percent-encoded as the serializer does it.
std::string form_urlencode(std::string_view text);

}  // namespace mivon::url
