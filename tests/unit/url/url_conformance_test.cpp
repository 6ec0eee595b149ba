// Runs the web-platform-tests URL data (urltestdata.json, toascii.json), kept in tests/data, against
// mivon::url, as WPT's url-constructor and toascii tests do.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using nlohmann::json;
using mivon::url::Url;

// Entries that cannot pass, by file and input, with the reason. Keep this short; the test fails
// when an entry outside it fails, and when an entry in it passes.
const std::map<std::string, std::string>& known_failures() {
  // ICU 72 (Debian 12) carries Unicode 15.0's UTS #46 mapping table, where these code points are
  // disallowed (or, for U+1E9E, map to "ss"). The data expects the table of a later Unicode
  // version (15.1 / 16.0), where they are ignored or mapped.
  static const std::map<std::string, std::string> table = {
      {"toascii look\u180Eout.net", "ICU 72 (Unicode 15.0) disallows U+180E; expected ignored"},
      {"toascii look\u206Bout.net", "ICU 72 (Unicode 15.0) disallows U+206B; expected ignored"},
      {"toascii \u04C0.com", "ICU 72 (Unicode 15.0) disallows U+04C0; expected mapped"},
      {"toascii \U0002F868.com", "ICU 72 (Unicode 15.0) disallows U+2F868; expected mapped"},
      {"toascii \u2183.com", "ICU 72 (Unicode 15.0) disallows U+2183; expected mapped"},
      {"toascii \u1E9E.com", "ICU 72 (Unicode 15.0) maps U+1E9E to \"ss\"; expected U+00DF"},
      {"toascii \u1E9E.foo.com", "ICU 72 (Unicode 15.0) maps U+1E9E to \"ss\"; expected U+00DF"},
  };
  return table;
}

// JSON escapes of lone UTF-16 surrogates (which a JavaScript string may hold and which the URL
// constructor turns into U+FFFD as a USVString) are rewritten to \uFFFD, so that the text is
// valid JSON for nlohmann::json.
std::string replace_lone_surrogates(const std::string& text) {
  const auto hex4 = [&](std::size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    unsigned unit = 0;
    if (text[i + 1] != 'u' || !hex4(i + 2, unit)) {
      out.append(text, i, 2);  // any other escape, including "\\"
      ++i;
      continue;
    }
    unsigned low = 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' &&
        text[i + 7] == 'u' && hex4(i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text, i, 12);  // a valid pair
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

std::string data_dir() { return std::string(MIVON_SOURCE_DIR) + "/tests/data/wpt-url/"; }

json load(const std::string& name) {
  const std::string path = data_dir() + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()));
}

std::string quoted(const std::string& s) { return json(s).dump(); }

struct Tally {
  int passed = 0;
  int failed = 0;
  std::vector<std::string> unexpected;       // failures outside the table
  std::set<std::string> failed_known;        // table keys that failed
};

void record(Tally& tally, const std::string& key, const std::string& problem) {
  if (problem.empty()) {
    ++tally.passed;
    return;
  }
  ++tally.failed;
  if (known_failures().count(key) != 0) {
    tally.failed_known.insert(key);
  } else {
    tally.unexpected.push_back(quoted(key) + ": " + problem);
  }
}

// Empty when the entry passes, else what differed.
std::string check_url_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  std::optional<Url> url;
  if (entry.at("base").is_null()) {
    url = mivon::url::parse(input);
  } else {
    url = mivon::url::parse(input, entry.at("base").get<std::string>());
  }
  if (entry.value("failure", false)) {
    return url ? "expected failure, got " + quoted(url->href()) : "";
  }
  if (!url) return "unexpected failure";
  std::string problems;
  const auto compare = [&](const char* field, const std::string& actual) {
    if (!entry.contains(field)) return;
    const std::string expected = entry.at(field).get<std::string>();
    if (actual != expected) {
      problems += std::string(field) + " " + quoted(actual) + " != " + quoted(expected) + "; ";
    }
  };
  compare("href", url->href());
  compare("origin", url->origin_string());
  compare("protocol", url->protocol());
  compare("username", url->username);
  compare("password", url->password);
  compare("host", url->host_string());
  compare("hostname", url->hostname());
  compare("port", url->port_string());
  compare("pathname", url->pathname());
  compare("search", url->search());
  compare("hash", url->hash());
  if (entry.contains("searchParams")) {
    compare("searchParams", mivon::url::serialize_form_urlencoded(
                                mivon::url::parse_form_urlencoded(url->query.value_or(""))));
  }
  // The href must parse again to itself.
  if (problems.empty()) {
    auto again = mivon::url::parse(url->href());
    if (!again || again->href() != url->href()) problems += "href does not reparse to itself; ";
  }
  return problems;
}

std::string check_toascii_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  auto url = mivon::url::parse("https://" + input + "/x");
  if (entry.at("output").is_null()) {
    return url ? "expected failure, got host " + quoted(url->host_string()) : "";
  }
  const std::string expected = entry.at("output").get<std::string>();
  if (!url) return "unexpected failure";
  std::string problems;
  if (url->host_string() != expected) problems += "host " + quoted(url->host_string()) + "; ";
  if (url->hostname() != expected) problems += "hostname " + quoted(url->hostname()) + "; ";
  if (url->pathname() != "/x") problems += "pathname " + quoted(url->pathname()) + "; ";
  if (url->href() != "https://" + expected + "/x") problems += "href " + quoted(url->href());
  return problems;
}

TEST(UrlConformance, WebPlatformTests) {
  // The data is part of the repository: missing, it is a broken checkout, not a reason to pass.
  for (const char* name : {"urltestdata.json", "toascii.json"}) {
    ASSERT_TRUE(std::ifstream(data_dir() + name).good()) << "no " << name << " at " << data_dir();
  }
  Tally tally;
  for (const json& entry : load("urltestdata.json")) {
    if (entry.is_string()) continue;
    const std::string base =
        entry.at("base").is_null() ? "null" : entry.at("base").get<std::string>();
    record(tally, "urltestdata " + entry.at("input").get<std::string>() + " (base " + base + ")",
           check_url_entry(entry));
  }
  for (const json& entry : load("toascii.json")) {
    if (entry.is_string()) continue;
    record(tally, "toascii " + entry.at("input").get<std::string>(), check_toascii_entry(entry));
  }
  std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
  for (const std::string& line : tally.unexpected) ADD_FAILURE() << line;
  for (const auto& [key, reason] : known_failures()) {
    if (tally.failed_known.count(key) != 0) {
      std::printf("known failure %s: %s\n", quoted(key).c_str(), reason.c_str());
    }
    EXPECT_TRUE(tally.failed_known.count(key) != 0)
        << "listed as a known failure but passes now; remove it from the table: " << quoted(key);
  }
  EXPECT_GT(tally.passed, 900);
}

}  // namespace
