/*
 * Tests the link helpers on parsed URLs. is_external_scheme picks what may go to the system's
 * opener, is_page_link picks workspace pages under /p/, and is_same_origin compares origins.
 * open_in_browser passes on only external links and ignores the opener's failure.
 */
#include <gtest/gtest.h>

#include "workspace/link_kinds.h"
#include "support/memory_shell.h"

namespace mivon {
namespace {

// A URL that fails to parse fails the test and yields a default Url, so the loop goes on with the
// other cases.
url::Url parse(const char* text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(url::Url{});
}

TEST(LinkKinds, ExternalSchemesAndPageLinks) {
  const struct {
    const char* address;
    bool external;
    bool page_link;
  } cases[] = {
      {"https://docs.example.com/p/", true, true},
      {"HTTPS://docs.example.com/p/abc", true, true},
      {"http://docs.example.com/p/abc?x#y", true, true},
      {"https://docs.example.com/p", true, false},
      {"https://docs.example.com/P/abc", true, false},
      {"https://docs.example.com/", true, false},
      {"ftp://docs.example.com/p/abc", false, false},
      {"mailto:team@example.com", true, false},
      {"tel:+15551234", false, false},
      {"file:///p/a", false, false},
      {"mivon://open?url=x", false, false},
      {"data:text/plain,/p/", false, false},
      {"about:blank", false, false},
  };
  // Of the schemes here only http, https and mailto are external. A page link also needs http or
  // https and a path starting with the lowercase /p/, so "/p" alone or "/P/abc" is not one. An
  // upper-case scheme passes because parsing lower-cases it.
  for (const auto& c : cases) {
    EXPECT_EQ(is_external_scheme(parse(c.address)), c.external) << c.address;
    EXPECT_EQ(is_page_link(parse(c.address)), c.page_link) << c.address;
  }
}

TEST(LinkKinds, SameOrigin) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://docs.example.com:443/a", "https://docs.example.com/b?c", true},
      {"https://user:pw@docs.example.com/", "https://docs.example.com/", true},
      {"http://docs.example.com/", "http://docs.example.com:8080/", false},
      {"http://docs.example.com/", "https://docs.example.com/", false},
      {"ws://chat.example.com/", "ws://chat.example.com:80/", true},
      {"foo://host:1/", "foo://host:1/x", true},
      {"foo://host:1/", "foo://host:2/", false},
      {"foo://host:1/", "foo://host/", false},
      {"data:text/plain,a", "data:text/plain,b", true},
      {"data:text/plain,a", "foo://host/", false},
      {"https://[::1]/", "https://[0:0::1]:443/", true},
  };
  // Each pair is checked both ways. Default ports count as absent (443 for https, 80 for ws), and
  // credentials and paths are ignored. For foo the port is compared as written, so a missing port
  // differs from 1. Two data URLs count as the same, and IPv6 hosts compare in normalized form.
  for (const auto& c : cases) {
    EXPECT_EQ(is_same_origin(parse(c.a), parse(c.b)), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(is_same_origin(parse(c.b), parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

TEST(LinkKinds, OpenInBrowserHandsOnlyExternalLinksToTheOpener) {
  testing::MemoryOpener opener;
  open_in_browser(opener, parse("tel:+15551234"));
  open_in_browser(opener, parse("file:///etc/hosts"));
  EXPECT_TRUE(opener.opened().empty());

  // The opener gets the href, with scheme and host lower-cased and the space in the path escaped
  // as %20.
  open_in_browser(opener, parse("HTTPS://Docs.Example.com/p/a b"));
  open_in_browser(opener, parse("mailto:team@example.com"));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://docs.example.com/p/a%20b",
                                                       "mailto:team@example.com"}));

}

// An opener that cannot open anything, and remembers what it was asked to open.
class RefusingOpener : public platform::Opener {
 public:
  // Records each address before refusing it, so the test can see what was handed over.
  Result<void> open_url(const std::string& address) override {
    asked.push_back(address);
    return fail("no handler for " + address);
  }
  Result<void> reveal_path(const std::filesystem::path&) override { return fail("no file manager"); }
  std::vector<std::string> asked;
};

TEST(LinkKinds, OpenInBrowserDropsTheOpenersFailure) {
  // The failure goes nowhere: the caller carries on, and later links are still handed over.
  RefusingOpener opener;
  open_in_browser(opener, parse("https://docs.example.com/"));
  // tel is not external, so it never reaches the opener; the failure on the first link does not
  // stop the third.
  open_in_browser(opener, parse("tel:+15551234"));
  open_in_browser(opener, parse("mailto:team@example.com"));
  EXPECT_EQ(opener.asked,
            (std::vector<std::string>{"https://docs.example.com/", "mailto:team@example.com"}));
}

}  // namespace
}  // namespace mivon
