/*
 * Checks glob patterns in two steps. compile_glob turns pattern text into a compiled pattern that
 * keeps its source text, and glob_matches tests a whole label against that pattern. Malformed text
 * is refused at compile time with a fixed message. The cases cover stars, question marks, brackets
 * with ranges and negation, a leading ] as a literal member, backslash escapes, and backtracking
 * across several stars.
 */
#include "acl/glob.h"

#include <gtest/gtest.h>

namespace mivon::acl {
namespace {

// One row holds a pattern, the label tried against it, and whether the whole label matches; a
// partial fit such as "ain" inside "main" counts as a miss.
struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(Glob, MatchesWholeLabels) {
  // "*" matches the empty label, but the empty pattern matches only the empty label. For "a*b?d"
  // against "axxbxbcd", the star must give up its shortest fit and take "xxbx", so that "b?d"
  // meets "bcd".
  const GlobCase cases[] = {
      {"*", "main", true},
      {"*", "", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"ain", "main", false},
      {"Main", "main", false},
      {"", "", true},
      {"", "main", false},
      {"window-*", "window-7", true},
      {"window-*", "window-", true},
      {"window-*", "main", false},
      {"window-?", "window-7", true},
      {"window-?", "window-12", false},
      {"window-?", "window-", false},
      {"window-[0-9]", "window-7", true},
      {"window-[0-9]", "window-x", false},
      {"window-[!0-9]", "window-x", true},
      {"window-[!0-9]", "window-7", false},
      {"[abc]x", "bx", true},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "d", false},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[a-]", "b", false},
      {"[\\]]", "]", true},
      {"[\\!a]", "!", true},
      {"\\*", "*", true},
      {"\\*", "main", false},
      {"\\?", "a", false},
      {"\\[main]", "[main]", true},
      {"*in", "main", true},
      {"*a", "bbb", false},
      {"m*n*n", "mainmain", true},
      {"*-*-*", "a-b-c", true},
      {"*-*-*", "a-b", false},
      {"a**b", "ab", true},
      {"a*b?d", "axxbxbcd", true},
  };
  for (const auto& c : cases) {
    // One assertion loop runs every row, so this names the failing row in the output.
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\", label \"" + c.label + "\"");
    auto pattern = compile_glob(c.pattern);
    // The test stops at the first valid pattern that fails to compile and prints the compiler's
    // error text.
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->text, c.pattern);
    EXPECT_EQ(glob_matches(*pattern, c.label), c.matches);
  }
}

// "[]" and "[!]" count as unclosed because a ] right after [ or [! is a member, not the end of the
// bracket; "[z-a]" is refused, not treated as an empty range.
TEST(Glob, RefusesMalformedPatterns) {
  const struct {
    const char* pattern;
    const char* reason;
  } cases[] = {
      {"[main", "unclosed ["},
      {"window-[0-9", "unclosed ["},
      {"[", "unclosed ["},
      {"[!", "unclosed ["},
      {"[]", "unclosed ["},
      {"[!]", "unclosed ["},
      {"main\\", "trailing backslash"},
      {"[a\\", "trailing backslash"},
      {"[z-a]", "reversed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto pattern = compile_glob(c.pattern);
    ASSERT_FALSE(pattern);
    // The whole message is compared, so its form is fixed: the pattern in quotes, then the reason.
    EXPECT_EQ(pattern.error(),
              std::string("malformed glob pattern \"") + c.pattern + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace mivon::acl
