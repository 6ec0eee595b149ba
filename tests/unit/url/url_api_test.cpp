// The form-urlencoded parser/serializer, the query and fragment changes, path resolution and the
// small helpers of mivon::url.

#include <gtest/gtest.h>

#include <string>

#include "url/form_urlencoded.h"
#include "url/idna.h"
#include "url/url.h"

namespace {

using mivon::url::FormList;
using mivon::url::parse;
using mivon::url::Url;

// Records a non-fatal failure naming the input when parsing fails, then returns a default Url so
// the test carries on instead of dereferencing an empty optional; the checks that follow then fail
// on the empty value.
Url must_parse(std::string_view input) {
  auto url = parse(input);
  EXPECT_TRUE(url.has_value()) << input;
  return url.value_or(Url{});
}

// Traces: empty pieces between ampersands are dropped; a piece without '=' gets an empty value;
// only the first '=' splits, so "a=b=c" keeps "b=c"; '+' turns into a space before
// percent-decoding, so "%2B" survives as a literal '+'; malformed escapes like "%zz" and a
// trailing "%4" stay verbatim; a decoded 0xFF byte, which is not UTF-8, becomes the three bytes of
// U+FFFD.
TEST(FormUrlencoded, Parse) {
  struct Case {
    const char* input;
    FormList expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a=b", {{"a", "b"}}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a=b&&", {{"a", "b"}}},
      {"a", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%2Bb=%20%26", {{"a+b", " &"}}},
      {"%e2%82%ac=%zz%4", {{"\xE2\x82\xAC", "%zz%4"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mivon::url::parse_form_urlencoded(c.input), c.expected) << c.input;
  }
}

// An empty list gives an empty string, an empty value still writes its '=', and a space becomes
// '+' while '/' is percent-encoded.
TEST(FormUrlencoded, Serialize) {
  EXPECT_EQ(mivon::url::serialize_form_urlencoded({}), "");
  EXPECT_EQ(mivon::url::serialize_form_urlencoded({{"a", "b"}, {"c", ""}}), "a=b&c=");
  EXPECT_EQ(mivon::url::serialize_form_urlencoded({{"a b", "c/d"}}), "a+b=c%2Fd");
  // Only ASCII alphanumerics and *-._ stay as they are.
  EXPECT_EQ(mivon::url::form_urlencode("*-._~!'()+&=?#%"), "*-._%7E%21%27%28%29%2B%26%3D%3F%23%25");
  // Bytes outside the kept set are encoded one by one in uppercase hex, including each byte of a
  // multi-byte character and control characters such as the newline.
  EXPECT_EQ(mivon::url::form_urlencode("\xE2\x82\xAC\n"), "%E2%82%AC%0A");
  // A lone 0xFF is not UTF-8, so it is first replaced with U+FFFD and that character's three bytes
  // are encoded.
  EXPECT_EQ(mivon::url::form_urlencode("\xFF"), "%EF%BF%BD");
  const FormList list = {{"q", "a b+c"}, {"x/y", "\xC3\xA9"}};
  // Round trip: the '+' in the value must come out as %2B, or parsing would turn it back into a
  // space.
  EXPECT_EQ(mivon::url::parse_form_urlencoded(mivon::url::serialize_form_urlencoded(list)), list);
}

TEST(UrlChanges, QueryAndFragment) {
  Url url = must_parse("https://example.com/p?old#frag");
  // For a special scheme, the query setter encodes space, both quotes, '<', '>' and '#'; '#' must
  // be encoded or it would end the query and start a fragment.
  url.set_query("a b'\"<>#");
  EXPECT_EQ(url.href(), "https://example.com/p?a%20b%27%22%3C%3E%23#frag");
  // nullopt removes the query together with its '?', while "" keeps a bare '?'; search() reports
  // "" in both cases, so only href tells them apart.
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://example.com/p#frag");
  url.set_query("");
  EXPECT_EQ(url.href(), "https://example.com/p?#frag");
  EXPECT_EQ(url.search(), "");
  // The fragment setter encodes space and backtick; the tab is stripped, not encoded.
  url.set_fragment("x y`\t");
  EXPECT_EQ(url.href(), "https://example.com/p?#x%20y%60");
  url.set_fragment(std::nullopt);
  EXPECT_EQ(url.href(), "https://example.com/p?");

  Url other = must_parse("foo://h/p");
  other.set_query("it's");  // not special: the apostrophe stays
  EXPECT_EQ(other.href(), "foo://h/p?it's");

  Url api = must_parse("https://example.com/");
  // set_search and set_hash drop the leading '?' or '#'; setting them to "" removes the component
  // entirely, unlike set_query("").
  api.set_search("?q=1");
  api.set_hash("#top");
  EXPECT_EQ(api.href(), "https://example.com/?q=1#top");
  EXPECT_EQ(api.search(), "?q=1");
  EXPECT_EQ(api.hash(), "#top");
  api.set_search("");
  api.set_hash("");
  EXPECT_EQ(api.href(), "https://example.com/");
}

// Traces against the base: "d" replaces the last segment c; "../d" climbs out of b; "?z" keeps the
// path but replaces the query and drops the fragment; "#g" keeps the query; "//other.example/"
// keeps only the scheme; "" yields the base without its fragment.
TEST(UrlChanges, Resolve) {
  const Url base = must_parse("https://user@example.com:8443/a/b/c?q#f");
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"/p/abc?x#y", "https://user@example.com:8443/p/abc?x#y"},
      {"d", "https://user@example.com:8443/a/b/d"},
      {"../d", "https://user@example.com:8443/a/d"},
      {"?z", "https://user@example.com:8443/a/b/c?z"},
      {"#g", "https://user@example.com:8443/a/b/c?q#g"},
      {"//other.example/", "https://other.example/"},
      {"http://x/", "http://x/"},
      {"", "https://user@example.com:8443/a/b/c?q"},
  };
  for (const auto& c : cases) {
    auto url = base.resolve(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  // "mailto:x" has an opaque path, so a relative reference cannot be resolved against it.
  EXPECT_FALSE(must_parse("mailto:x").resolve("y").has_value());
  // With a base string, parse resolves against it; a base that does not parse fails the whole
  // call.
  EXPECT_EQ(parse("/p", "http://h/q")->href(), "http://h/p");
  EXPECT_FALSE(parse("/p", "not a url").has_value());
}

// effective_port falls back to the scheme's default when no port is stored; file and non-special
// schemes have no default, hence nullopt.
TEST(UrlHelpers, EffectivePortAndOrigin) {
  EXPECT_EQ(must_parse("https://a/").effective_port(), 443);
  // A port equal to the scheme default is dropped at parse time.
  EXPECT_EQ(must_parse("https://a:443/").port, std::nullopt);
  EXPECT_EQ(must_parse("http://a:8080/").effective_port(), 8080);
  EXPECT_EQ(must_parse("ws://a/").effective_port(), 80);
  EXPECT_EQ(must_parse("ftp://a/").effective_port(), 21);
  EXPECT_EQ(must_parse("file:///x").effective_port(), std::nullopt);
  EXPECT_EQ(must_parse("foo://a/").effective_port(), std::nullopt);

  // The origin lowercases the host and omits the default port.
  EXPECT_EQ(must_parse("https://A.example:443/x").origin_string(), "https://a.example");
  // A blob URL takes the origin of its inner URL only when that is http or https; a ws inner URL
  // and a data URL both serialize as "null".
  EXPECT_EQ(must_parse("blob:https://a.example:8443/uuid").origin_string(),
            "https://a.example:8443");
  EXPECT_EQ(must_parse("blob:ws://a.example/uuid").origin_string(), "null");
  EXPECT_EQ(must_parse("data:text/plain,x").origin_string(), "null");
  EXPECT_TRUE(must_parse("https://a/x").origin().same_origin(must_parse("https://a:443/y").origin()));
  EXPECT_FALSE(must_parse("https://a/").origin().same_origin(must_parse("http://a/").origin()));
  // Opaque origins never match, not even for two identical URLs.
  EXPECT_FALSE(must_parse("data:,").origin().same_origin(must_parse("data:,").origin()));
}

TEST(UrlHelpers, Hosts) {
  // "0x7f.1" is read as IPv4: a hex first part, then a last part that fills the remaining three
  // bytes, giving 127.0.0.1.
  Url url = must_parse("http://0x7f.1/");
  ASSERT_TRUE(url.host.has_value());
  EXPECT_EQ(url.host->kind, mivon::url::Host::Kind::IPv4);
  EXPECT_EQ(url.hostname(), "127.0.0.1");
  // The longest run of zero pieces, four here against two, is the one compressed to "::".
  EXPECT_EQ(must_parse("http://[0:0:1:0:0:0:0:1]/").hostname(), "[0:0:1::1]");
  EXPECT_EQ(must_parse("http://[::ffff:1.2.3.4]/").hostname(), "[::ffff:102:304]");
  EXPECT_EQ(must_parse("http://B\xC3\xBC" "cher.example/").hostname(), "xn--bcher-kva.example");
  // A host that looks like IPv4 but has a part above 255 fails instead of being treated as a
  // domain.
  EXPECT_FALSE(parse("http://1.2.3.256/").has_value());
  EXPECT_EQ(mivon::url::domain_to_ascii("EXAMPLE.com"), "example.com");
  EXPECT_EQ(mivon::url::domain_to_ascii("\xE2\x98\x83.net"), "xn--n3h.net");
  // A space is forbidden in a host, so conversion yields nullopt.
  EXPECT_EQ(mivon::url::domain_to_ascii("a b"), std::nullopt);
  // Invalid UTF-8 reads as U+FFFD, which domain to ASCII rejects.
  EXPECT_FALSE(parse("http://a\xFF/").has_value());
  // In the path, an invalid byte does not fail the parse; it is replaced with U+FFFD and
  // percent-encoded.
  EXPECT_EQ(must_parse("http://a/\xFF").pathname(), "/%EF%BF%BD");
}

}  // namespace
