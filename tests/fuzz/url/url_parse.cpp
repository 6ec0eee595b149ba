// libFuzzer target for mivon::url::parse. The URL Standard's serialisation is idempotent: a URL
// that parses serialises to an href that parses again to the same href. Checked without a base
// and against a fixed base; also exercises the getters, origin, setters and form-urlencoded.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

void check_idempotent(std::string_view input, const mivon::url::Url& url) {
  const std::string href = url.href();
  const auto again = mivon::url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href is not idempotent\ninput: %.*s\nhref:  %s\nagain: %s\n",
                 static_cast<int>(input.size()), input.data(), href.c_str(),
                 again ? again->href().c_str() : "(failure)");
    std::abort();
  }
  // The getters and the origin must not crash.
  (void)url.host_string();
  (void)url.pathname();
  (void)url.search();
  (void)url.hash();
  (void)url.origin_string();
  (void)url.effective_port();
  if (url.query) {
    const auto list = mivon::url::parse_form_urlencoded(*url.query);
    const std::string serialized = mivon::url::serialize_form_urlencoded(list);
    if (mivon::url::parse_form_urlencoded(serialized) != list) {
      std::fprintf(stderr, "form-urlencoded round trip differs for query %s\n", url.query->c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto url = mivon::url::parse(input)) check_idempotent(input, *url);

  static const auto base = mivon::url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f");
  if (auto url = mivon::url::parse(input, &*base)) {
    check_idempotent(input, *url);
    // Setting the query and fragment from the input keeps the href idempotent too.
    url->set_query(input);
    url->set_fragment(input);
    check_idempotent(input, *url);
  }
  return 0;
}
