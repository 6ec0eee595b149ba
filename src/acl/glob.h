#pragma once

// Glob patterns over window and web-view labels. A pattern is compiled once, when a grant is
// built, so that a malformed one is refused up front instead of silently matching nothing on every
// command call afterwards.
//
//   *       any run of characters, also none
//   ?       exactly one character
//   [...]   one character of the class; ranges as a-z; [!...] negates; a ] right after [ or [!
//           stands for itself, and so does a - at either end of the class
//   \c      the character c itself, also inside a class
//
// Labels are ASCII by the shell's naming rules, so matching works on bytes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace mivon::acl {

struct GlobToken {
  enum class Kind { literal, any_char, any_run, char_class };

  Kind kind = Kind::literal;
  char literal = 0;
  bool negated = false;
  // Inclusive byte ranges of a class; a single character is a range of one.
  std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

struct GlobPattern {
  std::string text;
  std::vector<GlobToken> tokens;
};

Result<GlobPattern> compile_glob(std::string_view pattern);

// True when the pattern covers the whole label, not just a part of it.
bool glob_matches(const GlobPattern& pattern, std::string_view label);

}  // namespace mivon::acl
