/*
 * Implements domain to ASCII. On the lenient path an ASCII domain is only lowercased; all other
 * input goes through ICU's UTS #46 ToASCII using one of two shared, lazily opened instances. Both
 * paths then reject an empty result or one with a forbidden domain code point. The forbidden host
 * code point test here is also what the host parser uses for opaque hosts.
 */
#include "url/idna.h"

#include <unicode/uidna.h>

#include <string>

#include "url/utf8.h"

namespace mivon::url {

namespace {

// ICU's UTS #46 instances are immutable after opening and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
  // Each instance is opened once, on first use, under C++'s thread-safe static initialization. A
  // failed open leaves nullptr for the rest of the process, so every later call in that mode
  // returns nullopt instead of retrying.
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                            UIDNA_CHECK_CONTEXTJ,
                                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                            UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES,
                                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return be_strict ? strict : lenient;
}

// UTS #46 ToASCII through ICU. Returns nullopt when ToASCII records an error that the URL
// Standard's parameters do not ignore.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;
  // CheckHyphens=false: ICU always checks hyphens, so those errors are dropped.
  std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                          UIDNA_ERROR_HYPHEN_3_4;
  // VerifyDnsLength=false.
  if (!be_strict) {
    // Only the lenient mode ignores empty labels and length limits; in strict mode they fail.
    ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  }
  // The bound keeps both the input size and the first buffer size (size * 4 + 64) within the
  // int32_t that ICU takes.
  if (domain.size() > 0x7FFFFFF) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    // The first try uses a large buffer. On overflow ICU reports the needed length, and the buffer
    // is resized to that plus one for a single retry. A second overflow fails through U_FAILURE.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    // Any error bit outside the ignored set fails the conversion, even though ICU produced output.
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case U'\0':
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  // In strict mode, ASCII input also goes through ICU, so STD3 and DNS length rules apply to it.
  if (!be_strict && is_ascii(domain)) {
    // URL Standard: for web compatibility an ASCII domain is only lowercased; ToASCII failures
    // would merely be validation errors.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    auto converted = uts46_to_ascii(utf8_sanitize(domain), be_strict);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  // The final checks catch what lowercasing lets through: "" fails, and so does "a%b", since "%"
  // is a forbidden domain code point.
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace mivon::url
