/*
 * Tests parse_workspace_address, which turns typed text either into a URL cut down to its origin
 * or into a message that quotes the example host it is given; serialize_origin and
 * workspace_host_text are tested with it. Loopback names and IP literals get http and other hosts
 * get https unless a scheme is typed. White space, trailing slashes, path, query, fragment and
 * default ports are dropped, and names are lower-cased and turned into punycode.
 */
#include <gtest/gtest.h>

#include "workspace/address.h"

namespace mivon {
namespace {

// Passed to the parser as the example host; enter_message and not_web spell out the two refusals
// built around it.
constexpr char example[] = "docs.example.com";

std::string enter_message() { return "Enter the address you open Mivon at, like docs.example.com."; }
std::string not_web(const std::string& trimmed) {
  return "\u201c" + trimmed + "\u201d isn't a web address. Try something like docs.example.com.";
}

TEST(WorkspaceAddress, TypedAddressesBecomeOrigins) {
  // A null origin marks input that must be refused with message; host_text is checked only for
  // accepted input.
  const struct {
    const char* input;
    const char* origin;   // when the address is accepted
    std::string message;  // when it is refused
    const char* host_text = "";
  } cases[] = {
      {"localhost:3000/p/abc", "http://localhost:3000", {}, "localhost:3000"},
      {"localhost:3000", "http://localhost:3000", {}, "localhost:3000"},
      {"app.localhost:8080", "http://app.localhost:8080", {}, "app.localhost:8080"},
      {".localhost", "http://.localhost", {}, ".localhost"},
      {"192.168.1.20", "http://192.168.1.20", {}, "192.168.1.20"},
      {"192.168.1.20:8443", "http://192.168.1.20:8443", {}, "192.168.1.20:8443"},
      {"[::1]:8080", "http://[::1]:8080", {}, "[::1]:8080"},
      {"[::ffff:10.0.0.1]", "http://[::ffff:a00:1]", {}, "[::ffff:a00:1]"},
      {"::1", nullptr, not_web("::1")},
      {"fe80::1:8080", nullptr, not_web("fe80::1:8080")},
      // The choice of http is case-sensitive; the parser lower-cases afterwards.
      {"LOCALHOST", "https://localhost", {}, "localhost"},
      {"Docs.Example.COM/p/x?y#z", "https://docs.example.com", {}, "docs.example.com"},
      {"https://docs.example.com:443", "https://docs.example.com", {}, "docs.example.com"},
      {"http://docs.example.com:80/", "http://docs.example.com", {}, "docs.example.com"},
      {"http://docs.example.com", "http://docs.example.com", {}, "docs.example.com"},
      {"docs.example.com:8443", "https://docs.example.com:8443", {}, "docs.example.com:8443"},
      {"ftp://files.example.com", nullptr, not_web("ftp://files.example.com")},
      {"docs.example.com/?next=https://other", nullptr, not_web("docs.example.com/?next=https://other")},
      {"docs.example.com:abc", nullptr, not_web("docs.example.com:abc")},
      // A leading zero is no IP literal for the scheme choice; the parser reads it as octal.
      {"01.2.3.4", "https://1.2.3.4", {}, "1.2.3.4"},
      {"   ", nullptr, enter_message()},
      {"///", nullptr, enter_message()},
      {" \t///\u3000", nullptr, enter_message()},
      {"/ //", nullptr, not_web("/ ")},
      {"\u00a0docs.example.com/wiki///\u2003", "https://docs.example.com", {}, "docs.example.com"},
      {"bad host name/path//", nullptr, not_web("bad host name/path")},
      {"B\u00fccher.example", "https://xn--bcher-kva.example", {}, "xn--bcher-kva.example"},
      {"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444", "https://xn--e1afmkfd.xn--p1ai", {},
       "xn--e1afmkfd.xn--p1ai"},
      {"data:text/plain,hi", nullptr, not_web("data:text/plain,hi")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = parse_workspace_address(c.input, example);
    if (c.origin == nullptr) {
      // If input meant for refusal is accepted, the failure prints what it parsed to.
      ASSERT_FALSE(result.ok()) << result->href();
      EXPECT_EQ(result.error(), c.message);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(serialize_origin(*result), c.origin);
    EXPECT_EQ(result->href(), std::string(c.origin) + "/");
    EXPECT_EQ(workspace_host_text(*result), c.host_text);
  }
}

// serialize_origin gives "null" for a data URL and drops credentials, path and default ports.
// workspace_host_text keeps credentials and a non-default port, and is empty for mailto and file
// URLs.
TEST(WorkspaceAddress, OriginAndHostTextOfOtherUrls) {
  const auto text = [](const char* address) { return serialize_origin(*url::parse(address)); };
  EXPECT_EQ(text("data:text/plain,hi"), "null");
  EXPECT_EQ(text("https://user:pw@Example.com:443/a?b#c"), "https://example.com");
  EXPECT_EQ(text("ws://example.com:80/"), "ws://example.com");
  EXPECT_EQ(workspace_host_text(*url::parse("https://u:p@example.com:8443/a")), "u:p@example.com:8443");
  EXPECT_EQ(workspace_host_text(*url::parse("mailto:team@example.com")), "");
  EXPECT_EQ(workspace_host_text(*url::parse("file:///etc/hosts")), "");
}

}  // namespace
}  // namespace mivon
