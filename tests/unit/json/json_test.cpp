/*
 * Checks the JSON writer and reader together. A sample value holding escapes, control bytes, mixed
 * scalars and nested containers must print exactly as the stored fixture files do, and both
 * layouts must read back to an equal value. Table-driven cases pin how doubles are formatted and
 * which inputs the strict reader refuses. Further tests cover repeated keys, decided by a
 * caller-supplied rule that sees the object's path and the key, as well as member order and the
 * nesting limit `max_depth`.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.h"

namespace mivon::json {
namespace {

// Reads the fixture in binary mode so line endings stay byte for byte. If the file cannot be
// opened the result is empty, and the comparison then fails instead of crashing.
std::string fixture(const std::string& name) {
  // The path is built from MIVON_SOURCE_DIR, so the fixtures are found whatever the working
  // directory is.
  std::ifstream in(std::string(MIVON_SOURCE_DIR) + "/tests/unit/json/fixtures/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Value sample() {
  Value v = Value::object();
  // The literal is split after \xAF because otherwise the following 'c', a hex digit, would be
  // read as part of that escape.
  v["name"] = "Say \"hi\" \\ path/to/\xC3\xBCn\xC3\xAF" "code \xE2\x9C\x93";
  // The explicit length of 9 keeps the embedded \0 and the bytes after it; building from a plain
  // const char* would stop at the NUL.
  v["controls"] = std::string("\b\t\n\f\r\0\x1f\x0b\x7f", 9);
  v["list"] = Value::array({1, -2, 0.5, true, nullptr, Value::array(), Value::object()});
  v["nested"] = Value::object();
  // "z" is set before "a", so the fixtures also pin the order in which the writer emits members.
  v["nested"]["z"] = "last";
  v["nested"]["a"] = "first";
  return v;
}

TEST(JsonWriter, PrettyAndCompactMatchFixturesByteForByte) {
  EXPECT_EQ(write_pretty(sample()), fixture("pretty.json"));
  EXPECT_EQ(write_compact(sample()), fixture("compact.json"));
}

TEST(JsonWriter, WrittenTextReadsBackUnchanged) {
  // Both layouts must parse back to a value equal to a freshly built sample.
  for (const std::string& text : {write_pretty(sample()), write_compact(sample())}) {
    const auto read_back = read(text);
    // ASSERT ends the test before a failed result would be dereferenced.
    ASSERT_TRUE(read_back.ok()) << read_back.error();
    EXPECT_EQ(*read_back, sample());
  }
}

TEST(JsonWriter, EmptyContainersAndScalarsAtTopLevel) {
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_compact(Value(nullptr)), "null");
  EXPECT_EQ(write_compact(Value("a/b")), "\"a/b\"");
  // The largest uint64_t must print as an exact integer and not pass through a double.
  EXPECT_EQ(write_compact(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
}

TEST(JsonWriter, DoubleLayout) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1280.0, "1280.0"},
      {50.5, "50.5"},
      {-8.0, "-8.0"},
      {0.00001, "0.00001"},
      {0.000009999, "9.999e-6"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-123456.789, "-123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // The expected texts show integral values keeping ".0", fixed notation down to 0.00001 and
  // exponent form below it (0.000009999 gives "9.999e-6"), 1e16 switching to "1e+16" while
  // 9999999999999998.0 stays fixed, and NaN or infinity written as null.
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
    // Non-finite cases are skipped: "null" does not parse to a double, and NaN never compares
    // equal.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
    }
  }
}

TEST(JsonReader, StrictInputRules) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"object with surrounding white space", " \t\r\n{\"a\": [1, 2.5, \"x\"]}\r\n\t ", true},
      {"bare scalar", "42", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"trailing text", "{} x", false},
      {"second value", "{}{}", false},
      {"trailing comma", "[1,]", false},
      {"comment", "{} // no", false},
      {"form feed is not white space", "\f{}", false},
      {"vertical tab is not white space", "{}\v", false},
      {"empty input", "", false},
      {"only white space", "  \n", false},
      {"invalid UTF-8 in a string", "[\"\xC3\x28\"]", false},
      {"overlong UTF-8 encoding", "[\"\xC0\xAF\"]", false},
      {"lone surrogate escape is refused", "[\"\\ud800\"]", false},
      {"UTF-8 outside a string", "[1]\xC3\xA9", false},
      {"raw control character in a string", "[\"a\x01\"]", false},
      {"nul after the value", std::string("{}\0", 3), false},
      {"text after a nul", std::string("{}\0{}", 5), false},
      {"number beyond a double", "[1e400]", false},
  };
  for (const auto& c : cases) {
    const auto result = read(c.text);
    EXPECT_EQ(result.ok(), c.ok) << c.name << (result.ok() ? "" : ": " + result.error());
  }
}

// By default, and under repeats_fail, a repeated key is refused even inside a nested object. Under
// repeats_allowed the last value wins, giving a = 3 and b = 2.
TEST(JsonReader, RepeatedKeysFollowTheCallersRule) {
  const std::string text = R"({"a": 1, "inner": {"b": 1, "b": 2}, "a": 3})";
  EXPECT_FALSE(read(text).ok());
  EXPECT_FALSE(read(text, repeats_fail()).ok());

  const auto lenient = read(text, repeats_allowed());
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_EQ((*lenient)["a"], 3);
  EXPECT_EQ((*lenient)["inner"]["b"], 2);

  // The rule sees where the object sits, so a reader can refuse repeats of the keys it knows only.
  Path seen;
  std::string seen_key;
  const RepeatRule only_b = [&](const Path& path, std::string_view key) {
    seen = path;
    seen_key = key;
    return key == "b";
  };
  EXPECT_FALSE(read(R"([0, {"x": {"b": 1, "b": 2}}])", only_b).ok());
  // The path lists the array index 1 first and then the member key "x" that holds the object.
  EXPECT_EQ(seen, (Path{std::size_t{1}, std::string("x")}));
  EXPECT_EQ(seen_key, "b");
  EXPECT_TRUE(read(R"({"a": 1, "a": 2})", only_b).ok());
}

TEST(JsonReader, KeepsMemberOrder) {
  const auto v = read(R"({"z": 1, "a": 2, "m": 3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_compact(*v), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonReader, RefusesNestingBeyondTheLimit) {
  // `max_depth` nested arrays are accepted, and wrapping them in one more bracket is refused.
  const std::string ok_depth = std::string(max_depth, '[') + std::string(max_depth, ']');
  const std::string too_deep = "[" + ok_depth + "]";
  EXPECT_TRUE(read(ok_depth).ok());
  EXPECT_FALSE(read(too_deep).ok());
}

}  // namespace
}  // namespace mivon::json
