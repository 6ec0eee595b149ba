#pragma once

// The URL Standard's "domain to ASCII" (UTS #46 ToASCII through ICU).

#include <optional>
#include <string>
#include <string_view>

namespace mivon::url {

// `domain` is UTF-8. Without `be_strict` (what the host parser uses), an ASCII domain is only
// lowercased (URL Standard, web compatibility); a non-ASCII domain goes through UTS #46 ToASCII
// with CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// Transitional_Processing=false and VerifyDnsLength=false. Then an empty result or a forbidden
// domain code point fails. With `be_strict`, UseSTD3ASCIIRules and VerifyDnsLength are true and
// ASCII input is checked as well.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Whether the code point (ASCII) is a forbidden host / forbidden domain code point.
bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace mivon::url
