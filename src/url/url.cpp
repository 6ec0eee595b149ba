// Scheme facts and the URL record's changes (query and fragment).

#include <string>

#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/utf8.h"

namespace mivon::url {

namespace {

// The input as the basic URL parser sees it with a state override: valid UTF-8, without tab
// and newline.
std::string clean_component(std::string_view text) {
  // Sanitizing runs first, so the erasing works on scalar-value text and invalid sequences are
  // encoded as U+FFFD.
  std::string out = utf8_sanitize(text);
  std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::effective_port() const {
  // An explicit port wins; otherwise the scheme default applies, which is nullopt for file and
  // non-special schemes.
  return port ? port : default_port(scheme);
}

void Url::set_query(std::optional<std::string_view> query_text) {
  if (!query_text) {
    query.reset();
    return;
  }
  // Special schemes use the set that also encodes the apostrophe.
  query = percent_encode(clean_component(*query_text),
                         is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

void Url::set_fragment(std::optional<std::string_view> fragment_text) {
  if (!fragment_text) {
    fragment.reset();
    return;
  }
  fragment = percent_encode(clean_component(*fragment_text), EncodeSet::Fragment);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  set_query(value);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment.reset();
    return;
  }
  // As with set_search, "#" leaves a fragment that is empty but still present.
  if (value.front() == '#') value.remove_prefix(1);
  set_fragment(value);
}

}  // namespace mivon::url
