/*
 * Checks parse_semver, to_string and compare_precedence. Parsing is measured against a reference
 * regex over a mixed list of valid and invalid inputs, and every input that parses must be written
 * back byte for byte. A number too large for 64 bits must be refused. Precedence is checked along
 * an ascending chain, and build metadata must not change the order.
 */
#include <gtest/gtest.h>

#include <regex>

#include "updater/semver.h"

namespace mivon {
namespace {

// The grammar as published with semver 2.0.0, used as an outside reference for what parses.
const std::regex& reference_grammar() {
  // Function-local static, so the regex is compiled once and shared by every input of the
  // acceptance loop.
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return re;
}

TEST(SemVer, ProgramVersion) {
  const auto v = parse_semver("0.1.22");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 22u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(to_string(*v), "0.1.22");
}

TEST(SemVer, AcceptsExactlyWhatTheReferenceGrammarAccepts) {
  const char* inputs[] = {
      "0.0.4", "1.2.3", "10.20.30", "1.1.2-prerelease+meta", "1.1.2+meta", "1.1.2+meta-valid",
      "1.0.0-alpha", "1.0.0-beta", "1.0.0-alpha.beta", "1.0.0-alpha.beta.1", "1.0.0-alpha.1",
      "1.0.0-alpha0.valid", "1.0.0-alpha.0valid", "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
      "1.0.0-rc.1+build.1", "2.0.0-rc.1+build.123", "1.2.3-beta", "10.2.3-DEV-SNAPSHOT",
      "1.2.3-SNAPSHOT-123", "2.0.0+build.1848", "2.0.1-alpha.1227", "1.0.0-0A.is.legal",
      "1.0.0+0.build.1-rc.10000aaa-kk-0.1", "1.0.0--", "1.0.0-0", "1.0.0+01",
      "1", "1.2", "1.2.3-0123", "1.2.3-0123.0123", "1.1.2+.123", "+invalid", "-invalid",
      "-invalid+invalid", "-invalid.01", "alpha", "alpha.beta", "1.0.0-alpha_beta", "01.1.1",
      "1.01.1", "1.1.01", "1.2.3.DEV", "1.2-SNAPSHOT", "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788",
      "1.2.3-RC-SNAPSHOT.12.09.1--..12+788", "-1.0.3-gamma+b7718", "+justmeta", "9.8.7+meta+meta",
      "9.8.7-whatever+meta+meta", "1.0.0-alpha..", "1.0.0-alpha..1", "1.0.0-", "1.0.0+", " 1.0.0",
      "1.0.0 ", "v1.0.0", "1.0.0-a.", "", "..", "1..2",
  };
  for (const char* input : inputs) {
    const auto parsed = parse_semver(input);
    // Parser and grammar must agree in both directions: a parse the grammar rejects fails just as
    // a rejection of an input the grammar accepts does.
    EXPECT_EQ(parsed.ok(), std::regex_match(input, reference_grammar())) << input;
    // What parses is written back exactly as it was given.
    if (parsed.ok()) {
      EXPECT_EQ(to_string(*parsed), input);
    }
  }
}

TEST(SemVer, NumbersThatDoNotFitAreRefused) {
  // The largest value a 64-bit unsigned number holds still parses. One more overflows and must
  // fail rather than wrap around.
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0").ok());
  EXPECT_FALSE(parse_semver("18446744073709551616.0.0").ok());
}

TEST(SemVer, Precedence) {
  // Ascending, from the published ordering example, with build metadata that must not count.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                             "1.1.0", "2.0.0", "10.0.0"};
  // Only neighbours are compared, each pair both ways, so every step of the chain must be strictly
  // ordered.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater) << ascending[i];
  }
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")),
            std::strong_ordering::equal);
  // Numeric identifiers compare as numbers: 9 comes before 10 here, although "9" sorts after "10"
  // as text.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0-9"), *parse_semver("1.0.0-10")),
            std::strong_ordering::less);
}

}  // namespace
}  // namespace mivon
