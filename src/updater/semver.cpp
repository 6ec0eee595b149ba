/*
 * Parses, prints and orders semantic versions. parse_semver cuts build metadata at the first '+',
 * then a pre-release at the first '-' of what remains, and needs three numeric parts in the rest.
 * compare_precedence and compare_with_build share compare_identifier, for pre-release and build
 * identifiers alike.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace mivon {

namespace {

// Empty text is not digits, so an empty part never passes as a number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: no leading zero, and it must fit.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  // from_chars reports a value beyond 64 bits, such as 18446744073709551616, as an error, so it
  // fails rather than wraps.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// An empty identifier fails, which refuses "1.0.0-" and "1.0.0-a..b". Leading zeros are refused
// only under the numeric rules (pre-release), so build "+007" passes.
bool split_identifiers(std::string_view s, bool numeric_rules, std::vector<std::string>& out) {
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    if (numeric_rules && is_digits(id) && id.size() > 1 && id.front() == '0') return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Numbers compare as text without leading zeros, shorter first, so any length works: "10" beats
// "9" on length, and "000" trims to empty like "0". A number sorts below any alphanumeric
// identifier, and alphanumeric ones compare bytewise, so "Beta" precedes "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // Build identifiers may carry leading zeros ("007"); they count as the number they spell.
    const std::string_view x = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view y = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) return x.size() <=> y.size();
    return x.compare(y) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Appends in place: g++ 12 at -O3 reports a false -Wrestrict on `"." + text` forms.
void append_joined(std::string& out, char lead, const std::vector<std::string>& ids) {
  // Nothing is written for an empty list; otherwise the lead sign, then dots between identifiers.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += ids[i];
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto invalid = [&] { return fail("invalid semantic version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;

  // Build first, since build metadata may hold '-': "1.2.3-rc.1+b-7" gives build {b-7},
  // pre-release {rc, 1}, then 1, 2, 3.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!split_identifiers(rest.substr(plus + 1), false, v.build)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(rest.substr(dash + 1), true, v.pre)) return invalid();
    rest = rest.substr(0, dash);
  }
  const std::size_t dot1 = rest.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  // Fewer than two dots fails; a third dot lands in the patch text ("3.4"), which parse_number
  // refuses, as it does a leading "v".
  if (dot2 == std::string_view::npos) return invalid();
  if (!parse_number(rest.substr(0, dot1), v.major) ||
      !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(rest.substr(dot2 + 1), v.patch)) {
    return invalid();
  }
  return v;
}

// Reproduces the text parse_semver accepted: {1, 2, 3, {rc, 1}, {}} prints "1.2.3-rc.1".
std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major);
  out += '.';
  out += std::to_string(v.minor);
  out += '.';
  out += std::to_string(v.patch);
  append_joined(out, '-', v.pre);
  append_joined(out, '+', v.build);
  return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Identifiers compare pairwise, then a shorter list sorts first: 1.0.0-alpha < 1.0.0-alpha.1 <
  // 1.0.0-beta < 1.0.0.
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Same scheme for build metadata: 1.0.0 < 1.0.0+1 < 1.0.0+2, and "+007" ties with "+7".
  const std::size_t n = std::min(a.build.size(), b.build.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.build[i], b.build[i]); c != 0) return c;
  }
  return a.build.size() <=> b.build.size();
}

}  // namespace mivon
