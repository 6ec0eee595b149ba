/*
 * Tests read_auth_config, which reads a workspace name from the body of a server's auth config
 * answer. A body is accepted when it is a JSON object with exactly one workspaceName string, or an
 * array of exactly one string. Anything else is refused with an error, and an accepted name longer
 * than 256 characters is cut to 256.
 */
#include "workspace/auth_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mivon {
namespace {

TEST(AuthConfigReader, ReadsTheNameFromTheShapesItAccepts) {
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> workspace_name;  // none: refused
  } cases[] = {
      {"object", R"({"workspaceName":"Docs"})", "Docs"},
      {"empty name", R"({"workspaceName":""})", ""},
      {"name kept as sent", R"({"workspaceName":"  Dökümanlar \"7\"\n"})", "  Dökümanlar \"7\"\n"},
      {"escaped key", R"({"workspace\u004eame":"Docs"})", "Docs"},
      {"extra keys", R"({"authProviders":["password"],"workspaceName":"Docs","signUp":false})", "Docs"},
      {"nested values skipped, repeats inside them too",
       R"({"x":{"workspaceName":1,"workspaceName":[{"a":1,"a":2}]},"workspaceName":"Docs"})", "Docs"},
      {"another key repeated", R"({"a":1,"workspaceName":"Docs","a":null})", "Docs"},
      {"repeated name", R"({"workspaceName":"Docs","workspaceName":"Other"})", std::nullopt},
      {"repeated identical name", R"({"workspaceName":"Docs","workspaceName":"Docs"})", std::nullopt},
      {"key in other case", R"({"WorkspaceName":"Docs"})", std::nullopt},
      {"no key", R"({})", std::nullopt},
      {"number value", R"({"workspaceName":3})", std::nullopt},
      {"null value", R"({"workspaceName":null})", std::nullopt},
      {"array of one string", R"(["Docs"])", "Docs"},
      {"array of one empty string", R"([""])", ""},
      {"array of two", R"(["Docs","More"])", std::nullopt},
      {"empty array", R"([])", std::nullopt},
      {"array of one number", R"([3])", std::nullopt},
      {"array of one object", R"([{"workspaceName":"Docs"}])", std::nullopt},
      {"number", "3", std::nullopt},
      {"bare string", R"("Docs")", std::nullopt},
      {"null", "null", std::nullopt},
      {"empty body", "", std::nullopt},
      {"trailing text", R"({"workspaceName":"Docs"} x)", std::nullopt},
      {"second value", R"({"workspaceName":"Docs"}{})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"workspaceName\":\"Docs\"}", std::nullopt},
      {"white space around", " \t\r\n{ \"workspaceName\" : \"Docs\" }\n\r\t ", "Docs"},
      {"form feed is no JSON white space", "\f{\"workspaceName\":\"Docs\"}", std::nullopt},
      {"invalid UTF-8", "{\"workspaceName\":\"D\xFFocs\"}", std::nullopt},
      {"an HTML page", "<!doctype html><title>Docs</title>", std::nullopt},
  };
  // The key is compared after unescaping, with its case as written. A second top-level
  // workspaceName is refused even with the same value, while repeats of other keys or inside
  // nested values are ignored. The name keeps its spaces, escapes and newline as decoded. Only
  // JSON white space may surround the single value, so a form feed, a byte-order mark or trailing
  // text is refused, as is invalid UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_auth_config(c.body);
    // Acceptance must match whether a name was expected; on a mismatch the message shows the
    // unexpected name or the error.
    ASSERT_EQ(read.ok(), c.workspace_name.has_value()) << (read ? read->workspace_name : read.error());
    if (read) {
      EXPECT_EQ(read->workspace_name, *c.workspace_name);
    }
  }
}

// Concatenates times copies of piece; zero copies give an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A server's name is cut after 256 characters (code points, however many bytes each takes) and
// never inside one; the server is still accepted.
TEST(AuthConfigReader, CutsALongNameBetweenCharacters) {
  const std::string e_acute = "\xC3\xA9";       // two bytes
  const std::string euro = "\xE2\x82\xAC";     // three bytes
  const std::string face = "\xF0\x9F\x98\x80";  // four bytes
  const std::string mark = "\xCC\x81";          // a combining acute accent, a character of its own
  const struct {
    const char* name;
    std::string body;
    std::string workspace_name;
  } cases[] = {
      {"256 characters are kept", R"({"workspaceName":")" + repeat("a", 256) + R"("})", repeat("a", 256)},
      {"the 257th is cut", R"({"workspaceName":")" + repeat("a", 257) + R"("})", repeat("a", 256)},
      {"a four-byte 256th character is kept whole",
       R"({"workspaceName":")" + repeat("a", 255) + face + face + R"("})", repeat("a", 255) + face},
      {"characters of every width",
       R"({"workspaceName":")" + repeat(e_acute + euro + face + "a", 100) + R"("})",
       repeat(e_acute + euro + face + "a", 64)},
      {"an accent after the 256th letter goes",
       R"({"workspaceName":")" + repeat("a", 255) + "e" + mark + R"("})", repeat("a", 255) + "e"},
      {"escapes count as the character they stand for",
       R"({"workspaceName":")" + repeat("\\u00e9", 300) + R"("})", repeat(e_acute, 256)},
      {"the array form", "[\"" + repeat(euro, 1000) + "\"]", repeat(euro, 256)},
      {"a mebibyte", R"({"workspaceName":")" + repeat(face, (1 << 20) / 4 - 5) + R"("})", repeat(face, 256)},
  };
  // 100 groups of é, €, face and a make 400 characters, so 64 groups remain: 256 characters and
  // 640 bytes. In the four-byte case the first face is the 256th character and is kept whole,
  // while the second goes. The combining mark counts on its own as the 257th, so the e stays bare.
  // The mebibyte body is 262139 four-byte faces plus the 20 bytes around them, exactly 1048576
  // bytes, and it is still read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_auth_config(c.body);
    ASSERT_TRUE(read.ok()) << read.error();
    // Compared as a whole without printing a mebibyte on failure.
    EXPECT_TRUE(read->workspace_name == c.workspace_name) << read->workspace_name.size() << " bytes";
  }
}

}  // namespace
}  // namespace mivon
