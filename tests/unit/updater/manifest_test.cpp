// The release manifest reader and the order of versions, as a table of cases, and the order
// checked against the npm semver package's compareBuild over a generated list of versions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "support/scratch_folder.h"
#include "updater/manifest.h"

namespace mivon::updater {
namespace {

// Platform keys in order of preference: the both_keys case expects the first key to win even
// though the manifest lists the second one first, and second_key_only expects the fallback to the
// second.
const std::vector<std::string> linux_keys = {"linux-x86_64-tar", "linux-x86_64"};

// The version every offer is compared against; the parse result is dereferenced unchecked, so this
// literal must stay a valid version.
SemVer running() { return *parse_semver("0.1.22"); }

// The name becomes the gtest case name through the instantiation's name generator, so it must be
// unique and made only of letters, digits and underscores.
struct ManifestCase {
  const char* name;
  std::string body;
  // "fail", "none", or the offered release as "version url signature".
  std::string expected;
};

std::string describe(const Result<std::optional<Release>>& result) {
  if (!result) return "fail";
  if (!*result) return "none";
  return (*result)->version + " " + (*result)->url + " " + (*result)->signature;
}

class Manifests : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(Manifests, Read) {
  EXPECT_EQ(describe(read_manifest(GetParam().body, running(), linux_keys)), GetParam().expected);
}

// Entries reused inside platforms maps; their different urls and signatures show which key the
// reader took.
const std::string entry_tar = R"({"url": "https://r.test/tar.tgz", "signature": "S1"})";
const std::string entry_plain = R"({"url": "https://r.test/plain.tgz", "signature": "S2"})";

// The table records that leading v's are dropped ("vv0.1.23" reads as 0.1.23), that a pre-release
// of the running version counts as older, and that 0.1.22+build.2 is offered because build
// metadata takes part in the order.
INSTANTIATE_TEST_SUITE_P(
    Cases, Manifests,
    ::testing::Values(
        ManifestCase{"top_level", R"({"version": "0.1.23", "url": "https://r.test/a.tgz", "signature": "S"})",
                     "0.1.23 https://r.test/a.tgz S"},
        ManifestCase{"leading_v", R"({"version": "vv0.1.23", "url": "https://r.test/a", "signature": "S"})",
                     "0.1.23 https://r.test/a S"},
        ManifestCase{"name_key", R"({"name": "0.1.23", "url": "https://r.test/a", "signature": "S"})",
                     "0.1.23 https://r.test/a S"},
        ManifestCase{"name_and_version", R"({"name": "0.1.23", "version": "0.1.23", "url": "https://r.test/a", "signature": "S"})",
                     "fail"},
        ManifestCase{"same_version", R"({"version": "0.1.22", "url": "https://r.test/a", "signature": "S"})", "none"},
        ManifestCase{"older", R"({"version": "0.1.21", "url": "https://r.test/a", "signature": "S"})", "none"},
        ManifestCase{"rc_of_running", R"({"version": "0.1.22-rc.1", "url": "https://r.test/a", "signature": "S"})", "none"},
        ManifestCase{"beta_of_next", R"({"version": "0.1.23-beta.1", "url": "https://r.test/a", "signature": "S"})",
                     "0.1.23-beta.1 https://r.test/a S"},
        ManifestCase{"build_metadata", R"({"version": "0.1.22+build.2", "url": "https://r.test/a", "signature": "S"})",
                     "0.1.22+build.2 https://r.test/a S"},
        ManifestCase{"both_keys", R"({"version": "0.1.23", "platforms": {"linux-x86_64": )" + entry_plain +
                                      R"(, "linux-x86_64-tar": )" + entry_tar + "}}",
                     "0.1.23 https://r.test/tar.tgz S1"},
        ManifestCase{"second_key_only", R"({"version": "0.1.23", "platforms": {"linux-x86_64": )" + entry_plain + "}}",
                     "0.1.23 https://r.test/plain.tgz S2"},
        ManifestCase{"neither_key_with_top_level", R"({"version": "0.1.23", "url": "https://r.test/a", "signature": "S", "platforms": {"darwin-x86_64-app": )" + entry_tar + "}}",
                     "fail"},
        ManifestCase{"neither_key_not_newer", R"({"version": "0.1.22", "platforms": {}})", "none"},
        ManifestCase{"no_signature", R"({"version": "0.1.23", "url": "https://r.test/a"})", "fail"},
        ManifestCase{"no_url", R"({"version": "0.1.23", "signature": "S"})", "fail"},
        ManifestCase{"relative_url", R"({"version": "0.1.23", "url": "/a.tgz", "signature": "S"})", "fail"},
        ManifestCase{"entry_without_signature", R"({"version": "0.1.23", "platforms": {"linux-x86_64-tar": {"url": "https://r.test/a"}}})", "fail"},
        ManifestCase{"good_pub_date", R"({"version": "0.1.23", "pub_date": "2026-12-17T08:00:00.5+01:00", "url": "https://r.test/a", "signature": "S"})",
                     "0.1.23 https://r.test/a S"},
        ManifestCase{"bad_pub_date", R"({"version": "0.1.23", "pub_date": "17 Dec 2026", "url": "https://r.test/a", "signature": "S"})", "fail"},
        ManifestCase{"bad_pub_date_day", R"({"version": "0.1.23", "pub_date": "2026-02-30T08:00:00Z", "url": "https://r.test/a", "signature": "S"})", "fail"},
        ManifestCase{"bad_version", R"({"version": "0.1", "url": "https://r.test/a", "signature": "S"})", "fail"},
        ManifestCase{"version_not_string", R"({"version": 1, "url": "https://r.test/a", "signature": "S"})", "fail"},
        ManifestCase{"duplicate_key", R"({"version": "0.1.23", "version": "0.1.24", "url": "https://r.test/a", "signature": "S"})", "fail"},
        ManifestCase{"not_an_object", R"(["0.1.23"])", "fail"},
        ManifestCase{"not_json", "<html>", "fail"}),
    [](const ::testing::TestParamInfo<ManifestCase>& param_info) { return std::string(param_info.param.name); });

TEST(Rfc3339, Forms) {
  // Lower-case t and z, a leap second of 60 and fractional seconds with a numeric offset are all
  // accepted.
  for (const char* good : {"2026-12-17T08:00:00Z", "2024-02-29t23:59:60z", "2026-01-01T00:00:00.123-05:30"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // Rejected: date only, a space as separator, no offset, 29 February in a non-leap year, month
  // 13, hour 24, a fraction without digits, an offset without colon and trailing space.
  for (const char* bad : {"2026-12-17", "2026-12-17 08:00:00Z", "2026-12-17T08:00:00", "2025-02-29T00:00:00Z",
                          "2026-13-01T00:00:00Z", "2026-12-17T24:00:00Z", "2026-12-17T08:00:00.Z",
                          "2026-12-17T08:00:00+0100", "2026-12-17T08:00:00Z "}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

// Versions in an order that the reference implementation decides; the list mixes pre-release and
// build identifiers of every kind.
TEST(VersionOrder, AgreesWithTheNpmSemverPackage) {
  // A global npm install keeps semver here; node must also be on PATH for the command below.
  const char* package = "/usr/lib/node_modules/npm/node_modules/semver";
  if (!std::filesystem::exists(package)) GTEST_SKIP() << "npm's semver package is not installed";
  // A fixed seed gives the same list on every run, so a mismatch can be reproduced.
  std::mt19937 random(17);
  const std::vector<std::string> ids = {"0", "1", "2", "10", "alpha", "beta", "rc", "a-b", "1a", "B"};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> versions;
  for (int i = 0; i < 300; ++i) {
    // Core parts stay within 0-1, 0-1 and 0-2, so many versions share a core and their order rests
    // on the identifiers after it.
    std::string v = std::to_string(pick(2)) + "." + std::to_string(pick(2)) + "." + std::to_string(pick(3));
    for (const char lead : {'-', '+'}) {
      const std::size_t count = pick(3);
      // Each of the pre-release and build parts gets zero to two identifiers, the first after its
      // lead sign and the rest after dots; picking "rc" then "10" for '-' adds "-rc.10".
      for (std::size_t k = 0; k < count; ++k) v += (k == 0 ? lead : '.') + ids[pick(ids.size())];
    }
    versions.push_back(v);
  }
  testing::ScratchFolder scratch;
  std::string list;
  for (const auto& v : versions) list += v + "\n";
  testing::write_bytes(scratch.path() / "versions", list);
  // For each version the script prints one line with its compareBuild result (-1, 0 or 1) against
  // every version in list order, so 300 versions give 300 lines of 300 numbers.
  testing::write_bytes(scratch.path() / "order.js",
                       std::string("const s = require('") + package + "');\n"
                       "const v = require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\\n');\n"
                       "for (const a of v) console.log(v.map(b => s.compareBuild(a, b)).join(' '));\n");
  const std::string command = "node " + (scratch.path() / "order.js").string() + " " +
                              (scratch.path() / "versions").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[65536];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // A non-zero status, such as node failing to start or the script throwing, fails the test
  // instead of comparing against a partial table.
  ASSERT_EQ(::pclose(pipe), 0);

  // Numbers are read in the same row-major order as the nested loops below, so each extraction
  // lines up with the pair (a, b).
  std::istringstream reference(output);
  int mismatches = 0;
  for (const auto& a : versions) {
    const auto x = parse_semver(a);
    ASSERT_TRUE(x.ok()) << a;
    for (const auto& b : versions) {
      int expected = 0;
      reference >> expected;
      const auto order = compare_with_build(*x, *parse_semver(b));
      // Reduces the comparison to its sign so it matches compareBuild's -1, 0 or 1.
      const int got = order < 0 ? -1 : order > 0 ? 1 : 0;
      // Only the first nine mismatches are reported in detail; counting goes on so the final check
      // shows the total.
      if (got != expected && ++mismatches < 10) ADD_FAILURE() << a << " vs " << b << ": " << got << " != " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace mivon::updater
