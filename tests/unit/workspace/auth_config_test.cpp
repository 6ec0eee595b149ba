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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_auth_config(c.body);
    ASSERT_EQ(read.ok(), c.workspace_name.has_value()) << (read ? read->workspace_name : read.error());
    if (read) {
      EXPECT_EQ(read->workspace_name, *c.workspace_name);
    }
  }
}

}  // namespace
}  // namespace mivon
