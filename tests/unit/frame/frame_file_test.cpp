/*
 * Tests the frame file format. format_frame writes a fixed seven-line JSON object, parse_frame
 * reads it back, and load_frame reads it from disk. Numbers are written as the shortest text that
 * reads back to the same value, always with a fraction or an exponent, and a non-finite number is
 * written as null. Reading accepts an object with exactly one of each of the five keys in any
 * order, plus any other members, or a five-element array in field order. Every other text is
 * refused as a whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "frame/frame_file.h"
#include "test_files.h"

namespace mivon {
namespace {

using frame_test::fixture;
using frame_test::ScratchFolder;
using frame_test::write_bytes;

TEST(FrameFile, WritesSevenLinesWithoutAFinalLineBreak) {
  // The fixture file holds the exact expected bytes. Frames are built as {x, y, width, height,
  // maximized}.
  EXPECT_EQ(format_frame(Frame{100, 50.5, 1280, 820, false}), fixture("window.json"));
  EXPECT_EQ(format_frame(Frame{-8, 0, 640, 480, true}),
            "{\n  \"x\": -8.0,\n  \"y\": 0.0,\n  \"width\": 640.0,\n  \"height\": 480.0,\n"
            "  \"maximized\": true\n}");
}

// Plain decimal is used from 0.00001 up to just below 10^16, and integral values get ".0". Outside
// that range the exponent form is used, with "+" on positive exponents and none on negative ones.
// 0.1 + 0.2 shows that all 17 significant digits are kept when they are needed.
TEST(FrameFile, WritesNumbersInTheirFixedForms) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* written;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1280.0, "1280.0"},
      {-8.0, "-8.0"},
      {12.25, "12.25"},
      {0.5, "0.5"},
      {-50.5, "-50.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"},                 // the smallest magnitude in plain form
      {-0.00001, "-0.00001"},
      {9.99999e-6, "9.99999e-6"},           // just below it
      {9999999999999998.0, "9999999999999998.0"},  // the largest double below 10^16
      {1e16, "1e+16"},
      {-1.25e17, "-1.25e+17"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string text = format_frame(Frame{c.value, 0, 0, 0, false});
    // Cuts the text at the first ",\n", which leaves the opening brace and the x line, so only x's
    // written form is compared.
    EXPECT_EQ(text.substr(0, text.find(",\n")), std::string("{\n  \"x\": ") + c.written);
  }
}

// Unknown members may repeat and may hold "x" keys inside them without counting. A repeated known
// key is refused, as is a key that differs only in case. Integers beyond 64 bits are rounded to a
// double, but 1e400 overflows and is refused. The whole text must be valid UTF-8 with no
// byte-order mark and nothing after the value. A frame written with NaN holds null, so it does not
// read back.
TEST(FrameFile, ReadsTheAcceptedFormsAndRefusesAllOthers) {
  const Frame fixture_frame{100, 50.5, 1280, 820, false};
  // An empty optional marks a text that must be refused.
  const std::optional<Frame> refused;
  const struct {
    const char* name;
    std::string text;
    std::optional<Frame> read;
  } cases[] = {
      {"as written", fixture("window.json"), fixture_frame},
      {"members in another order",
       R"({"maximized": true, "height": 2, "width": 3, "y": 4, "x": 5})", Frame{5, 4, 3, 2, true}},
      {"extra members of every type, repeated and nested repeats included",
       R"({"x": 1, "note": null, "y": 2, "note": "s", "width": 3, "list": [1, {"x": 1, "x": 2}],)"
       R"( "height": 4, "obj": {"x": {}, "x": 1}, "maximized": false, "b": true, "X": "q"})",
       Frame{1, 2, 3, 4, false}},
      {"five-element array", "[1, 2.5, 3, 4, true]", Frame{1, 2.5, 3, 4, true}},
      {"integers and exponents", R"({"x": -10, "y": 1e2, "width": 1.5E+3, "height": 25e-1, "maximized": false})",
       Frame{-10, 100, 1500, 2.5, false}},
      {"integers beyond 64 bits", "[18446744073709551615, -9223372036854775808, 1e308, 123456789012345678901234, false]",
       Frame{18446744073709551615.0, -9223372036854775808.0, 1e308, 123456789012345678901234.0, false}},
      {"white space around the value", " \t\r\n[0, 0, 640, 480, false]\n\r\t ", Frame{0, 0, 640, 480, false}},

      {"missing key", R"({"x": 1, "y": 2, "width": 3, "maximized": false})", refused},
      {"key in another case", R"({"X": 1, "y": 2, "width": 3, "height": 4, "maximized": false})", refused},
      {"repeated number key", R"({"x": 1, "x": 1, "y": 2, "width": 3, "height": 4, "maximized": false})", refused},
      {"repeated maximized", R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": false, "maximized": false})",
       refused},
      {"four elements", "[1, 2, 3, 4]", refused},
      {"six elements", "[1, 2, 3, 4, true, 5]", refused},
      {"null number", R"({"x": null, "y": 2, "width": 3, "height": 4, "maximized": false})", refused},
      {"string number", R"({"x": "1", "y": 2, "width": 3, "height": 4, "maximized": false})", refused},
      {"boolean number", "[true, 2, 3, 4, false]", refused},
      {"array number", "[[1], 2, 3, 4, false]", refused},
      {"object number", R"([1, 2, 3, {"height": 4}, false])", refused},
      {"maximized 1", R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": 1})", refused},
      {"maximized as text", "[1, 2, 3, 4, \"true\"]", refused},
      {"maximized null", "[1, 2, 3, 4, null]", refused},
      {"number too large for a double", "[1e400, 2, 3, 4, false]", refused},
      {"byte-order mark", "\xEF\xBB\xBF" + fixture("window.json"), refused},
      {"trailing text", fixture("window.json") + "x", refused},
      {"a second value", fixture("window.json") + "{}", refused},
      {"invalid UTF-8 in a skipped member", "{\"x\": 1, \"y\": 2, \"width\": 3, \"height\": 4, "
                                            "\"maximized\": false, \"note\": \"\xFF\"}",
       refused},
      {"written with a non-finite number", format_frame(Frame{std::nan(""), 2, 3, 4, false}), refused},
      {"another JSON value", "1280", refused},
      {"empty", "", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_frame(c.text), c.read);
  }
}

// load_frame gives nothing for a missing file, for a folder, and for a file cut short. Only a
// complete accepted file yields a frame.
TEST(FrameFile, LoadsOnlyAReadableAcceptedFile) {
  ScratchFolder scratch;
  EXPECT_EQ(load_frame(scratch.path() / "window.json"), std::nullopt);  // missing
  EXPECT_EQ(load_frame(scratch.path()), std::nullopt);                  // a folder

  write_bytes(scratch.path() / "window.json", fixture("window.json"));
  EXPECT_EQ(load_frame(scratch.path() / "window.json"), (Frame{100, 50.5, 1280, 820, false}));

  write_bytes(scratch.path() / "window.json", "{\n  \"x\": 100.0,\n");  // cut short
  EXPECT_EQ(load_frame(scratch.path() / "window.json"), std::nullopt);
}

}  // namespace
}  // namespace mivon
