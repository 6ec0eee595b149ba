#include "acl/glob.h"

#include <cstddef>

namespace mivon::acl {
namespace {

Error malformed(std::string_view pattern, std::string_view why) {
  return fail("malformed glob pattern \"" + std::string(pattern) + "\": " + std::string(why));
}

// Reads one character at `at`, taking a backslash as an escape of the next one.
Result<unsigned char> read_char(std::string_view pattern, std::size_t& at) {
  if (pattern[at] == '\\') {
    if (at + 1 == pattern.size()) return malformed(pattern, "trailing backslash");
    at += 2;
    return static_cast<unsigned char>(pattern[at - 1]);
  }
  ++at;
  return static_cast<unsigned char>(pattern[at - 1]);
}

// Reads the class whose "[" is at `at`; on success `at` is just past its "]".
Result<GlobToken> read_class(std::string_view pattern, std::size_t& at) {
  GlobToken token;
  token.kind = GlobToken::Kind::char_class;
  ++at;
  if (at < pattern.size() && pattern[at] == '!') {
    token.negated = true;
    ++at;
  }
  for (bool first = true;; first = false) {
    if (at == pattern.size()) return malformed(pattern, "unclosed [");
    if (pattern[at] == ']' && !first) {
      ++at;
      return token;
    }
    auto low = read_char(pattern, at);
    if (!low) return Error{low.error()};
    unsigned char high = *low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      auto end = read_char(pattern, at);
      if (!end) return Error{end.error()};
      if (*end < *low) return malformed(pattern, "reversed range");
      high = *end;
    }
    token.ranges.emplace_back(*low, high);
  }
}

bool token_matches(const GlobToken& token, unsigned char c) {
  switch (token.kind) {
    case GlobToken::Kind::literal:
      return static_cast<unsigned char>(token.literal) == c;
    case GlobToken::Kind::any_char:
      return true;
    case GlobToken::Kind::char_class:
      for (const auto& [low, high] : token.ranges) {
        if (low <= c && c <= high) return !token.negated;
      }
      return token.negated;
    case GlobToken::Kind::any_run:
      break;
  }
  return false;
}

}  // namespace

Result<GlobPattern> compile_glob(std::string_view pattern) {
  GlobPattern compiled{std::string(pattern), {}};
  std::size_t at = 0;
  while (at < pattern.size()) {
    GlobToken token;
    switch (pattern[at]) {
      case '*':
        ++at;
        // A run of stars means the same as one and would only slow matching down.
        if (!compiled.tokens.empty() && compiled.tokens.back().kind == GlobToken::Kind::any_run) {
          continue;
        }
        token.kind = GlobToken::Kind::any_run;
        break;
      case '?':
        ++at;
        token.kind = GlobToken::Kind::any_char;
        break;
      case '[': {
        auto parsed = read_class(pattern, at);
        if (!parsed) return Error{parsed.error()};
        token = std::move(*parsed);
        break;
      }
      default: {
        auto c = read_char(pattern, at);
        if (!c) return Error{c.error()};
        token.literal = static_cast<char>(*c);
        break;
      }
    }
    compiled.tokens.push_back(std::move(token));
  }
  return compiled;
}

bool glob_matches(const GlobPattern& pattern, std::string_view label) {
  const auto& tokens = pattern.tokens;
  std::size_t t = 0;
  std::size_t s = 0;
  // The last star seen and where in the label its run currently ends: on a mismatch the star
  // takes one more character and matching resumes after it. One star of memory suffices, since
  // a later star can always absorb what an earlier one would have.
  std::size_t star = tokens.size();
  std::size_t star_end = 0;
  while (s < label.size()) {
    if (t < tokens.size() && tokens[t].kind == GlobToken::Kind::any_run) {
      star = t++;
      star_end = s;
    } else if (t < tokens.size() &&
               token_matches(tokens[t], static_cast<unsigned char>(label[s]))) {
      ++t;
      ++s;
    } else if (star < tokens.size()) {
      t = star + 1;
      s = ++star_end;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == GlobToken::Kind::any_run) ++t;
  return t == tokens.size();
}

}  // namespace mivon::acl
