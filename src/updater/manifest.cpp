/*
 * Reads a JSON release manifest into a Release. The version comes from `name` or `version`, with
 * leading 'v's dropped, and is kept in normalised form. Optional notes and an RFC 3339 `pub_date`
 * are read too. The package url and signature come from the top level, or from the first of `keys`
 * found under `platforms`. The result is no release when the version is not newer than the running
 * build, and a failure when a newer one offers nothing for this platform.
 */
#include "updater/manifest.h"

#include "json/json.h"
#include "url/url.h"

namespace mivon::updater {

namespace {

// Reads exactly `count` decimal digits from `at` into `out`, so "0930" gives 930; false when the
// text is too short or any character is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Month must be 1 to 12; is_rfc3339 checks that before calling here, by short-circuit. A century
  // year leaps only when divisible by 400.
  return month == 2 && leap ? 29 : days[month - 1];
}

Result<std::string> string_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("the manifest has no `") + key + "`");
  if (!it->is_string()) return fail(std::string("`") + key + "` is not a string");
  return it->get<std::string>();
}

Result<void> absolute_address(const std::string& text) {
  if (!url::parse(text)) return fail("the package address is not an absolute address");
  return success();
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length check follows the year's digits, which guard their own bounds, and covers every
  // index up to 19 read below.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  // After the seconds and optional fraction, a 'Z' must end the text; otherwise exactly six
  // characters of offset such as "+05:30" must.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  int offset_hour = 0, offset_minute = 0;
  return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') &&
         digits(s, at + 1, 2, offset_hour) && s[at + 3] == ':' &&
         digits(s, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& running,
                                             std::span<const std::string> keys) {
  const auto document = json::read(body);
  if (!document) return fail("the manifest is not valid JSON: " + document.error());
  if (!document->is_object()) return fail("the manifest is not an object");
  const json::Value& m = *document;

  // Both keys at once is ambiguous and refused; either alone names the version.
  if (m.contains("version") && m.contains("name")) return fail("the manifest names two versions");
  auto version_text = string_member(m, m.contains("name") ? "name" : "version");
  if (!version_text) return Error{version_text.error()};
  std::string_view bare = *version_text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  const auto version = parse_semver(bare);
  if (!version) return Error{version.error()};

  Release release;
  release.version = to_string(*version);
  if (m.contains("notes")) {
    auto notes = string_member(m, "notes");
    if (!notes) return Error{notes.error()};
    release.notes = std::move(*notes);
  }
  if (m.contains("pub_date")) {
    auto date = string_member(m, "pub_date");
    if (!date) return Error{date.error()};
    if (!is_rfc3339(*date)) return fail("`pub_date` is not an RFC 3339 date-time");
    release.pub_date = std::move(*date);
  }

  const json::Value* entry = &m;
  // The first of `keys`, in their order, that has an entry wins. When none has one, entry stays
  // null, which fails only if the release turns out newer.
  if (const auto platforms = m.find("platforms"); platforms != m.end()) {
    if (!platforms->is_object()) return fail("`platforms` is not an object");
    entry = nullptr;
    for (const std::string& key : keys) {
      if (const auto it = platforms->find(key); it != platforms->end()) {
        if (!it->is_object()) return fail("the platform entry is not an object");
        entry = &*it;
        break;
      }
    }
  }
  // The package address and signature are required whether or not the release is newer.
  if (entry != nullptr) {
    auto address = string_member(*entry, "url");
    if (!address) return Error{address.error()};
    if (auto absolute = absolute_address(*address); !absolute) return Error{absolute.error()};
    auto signature = string_member(*entry, "signature");
    if (!signature) return Error{signature.error()};
    release.url = std::move(*address);
    release.signature = std::move(*signature);
  }

  // An old release answers an empty optional even with no entry for this platform, so such a
  // manifest is not an error.
  if (compare_with_build(*version, running) <= 0) return std::optional<Release>();
  if (entry == nullptr) return fail("the manifest offers nothing for this platform");
  return std::optional<Release>(std::move(release));
}

}  // namespace mivon::updater
