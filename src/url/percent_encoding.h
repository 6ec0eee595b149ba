#pragma once

// Percent-encoding and -decoding with the URL Standard's percent-encode sets.

#include <string>
#include <string_view>

namespace mivon::url {

// Each set contains the previous one in the standard's chain where the standard says so:
// C0Control < Fragment; C0Control < Query < SpecialQuery; Query < Path < Userinfo < Component
// < FormUrlencoded. Every set contains all code points above U+007E.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// Whether the ASCII byte (or any byte >= 0x80) is in the set.
bool in_encode_set(unsigned char byte, EncodeSet set);

// UTF-8 percent-encodes `utf8` (expected to be valid UTF-8; every byte >= 0x80 is encoded) and
// appends it to `out`. With `space_as_plus`, U+0020 becomes "+".
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus = false);

// Percent-decodes bytes: "%XX" with two hex digits becomes that byte, everything else stays.
std::string percent_decode(std::string_view input);

}  // namespace mivon::url
