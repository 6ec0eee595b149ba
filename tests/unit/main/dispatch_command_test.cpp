/*
 * Exercises the command dispatcher of the desktop program, both directly and through the shell's
 * permission check. The fixture builds the desktop state with a start page window `main` and a
 * remote window `window-1`, and installs `dispatch_command` as the shell's command handler. `call`
 * hands a command straight to the dispatcher and collects the answer through a `Responder`. The
 * tests check argument parsing and its error texts, the badge that `set_unread_count` sets,
 * `optional_string_arg`, which links `open_html_page_link` accepts and how it writes them, exact
 * name matching, and that the shell answers refused or unknown names itself.
 */
#include <gtest/gtest.h>

#include "main/command_args.h"
#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/memory_shell.h"
#include "windows/app_windows.h"

namespace mivon {
namespace {

using testing::MemoryShell;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop state must be managed before either window is built, since both tests and
    // windows reach it through `app`.
    app.manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", Settings{}));
    // This handler is what `shell->invoke` reaches once the permission check passes. One test
    // replaces it to see how the shell answers.
    shell->hooks.command_handler = dispatch_command;
    // `main` is the local start page, and `window-1` shows the workspace origin used by the
    // permission test.
    ASSERT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
    ASSERT_TRUE(build_window(app, "window-1", *url::parse("https://docs.example.com/")).ok());
  }

  // Calls the dispatcher directly, as the shell does once the permission check let a call through.
  struct Outcome {
    // `taken` is the dispatcher's return: true when it recognizes the name. `answered` records
    // whether the responder was called.
    bool taken = false;
    bool answered = false;
    bool ok = false;
    json::Value value;
  };
  Outcome call(const std::string& name, platform::Payload payload,
               const std::string& label = "main") {
    // The responder's copy of the pointer can still write the answer if it arrives after the
    // dispatcher returns.
    auto outcome = std::make_shared<Outcome>();
    platform::Responder responder([outcome](bool ok, const json::Value& value) {
      outcome->answered = true;
      outcome->ok = ok;
      outcome->value = value;
    });
    outcome->taken = dispatch_command({name, std::move(payload), shell->window(label), responder});
    // Waiting for idle lets any answer given on another task land before the outcome is copied.
    shell->virtual_runtime().wait_idle();
    return *outcome;
  }

  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
  platform::App app = shell->app();
};

// Parses JSON text for a payload, with no check that it parsed.
json::Value object(const char* text) { return *json::read(text); }

// The prefix names the argument and the command; the reason follows from the parser.
std::string invalid_count(const std::string& reason) {
  return "invalid args `count` for command `set_unread_count`: " + reason;
}

// `badge` empty means no badge is shown: a count of 0 removes it. 4294967295, the largest unsigned
// 32-bit value, is shown, while 4294967296 is rejected.
TEST_F(Dispatcher, SetUnreadCountArguments) {
  const struct {
    const char* name;
    platform::Payload payload;
    std::optional<std::string> error;  // none: answers null
    std::optional<std::int64_t> badge;
  } cases[] = {
      {"zero removes the badge", object(R"({"count": 0})"), std::nullopt, std::nullopt},
      {"largest count", object(R"({"count": 4294967295})"), std::nullopt, 4294967295},
      {"extra members are ignored", object(R"({"count": 7, "other": [1]})"), std::nullopt, 7},
      {"negative", object(R"({"count": -1})"),
       invalid_count("invalid value: integer `-1`, expected u32"), std::nullopt},
      {"fraction", object(R"({"count": 1.5})"),
       invalid_count("invalid type: floating point `1.5`, expected u32"), std::nullopt},
      {"integral float", object(R"({"count": 3.0})"),
       invalid_count("invalid type: floating point `3.0`, expected u32"), std::nullopt},
      {"too large", object(R"({"count": 4294967296})"),
       invalid_count("invalid value: integer `4294967296`, expected u32"), std::nullopt},
      {"string", object(R"({"count": "3"})"),
       invalid_count("invalid type: string \"3\", expected u32"), std::nullopt},
      {"null", object(R"({"count": null})"), invalid_count("invalid type: null, expected u32"),
       std::nullopt},
      {"missing", object(R"({"cnt": 3})"),
       invalid_count("command set_unread_count missing required key count"), std::nullopt},
      {"not an object", object("[3]"),
       invalid_count("command set_unread_count missing required key count"), std::nullopt},
      {"bytes", platform::BytesPayload{"\x01\x02"},
       invalid_count("command set_unread_count expected a value for key count but the IPC call "
                     "used a bytes payload"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The history length is taken before each row, so a rejected row must add nothing and an
    // accepted one exactly one entry.
    const auto before = shell->badge_history().size();
    const Outcome outcome = call("set_unread_count", c.payload);
    EXPECT_TRUE(outcome.taken);
    ASSERT_TRUE(outcome.answered);
    if (c.error) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.value, json::Value(*c.error));
      EXPECT_EQ(shell->badge_history().size(), before);  // the badge stays as it was
    } else {
      EXPECT_TRUE(outcome.ok);
      EXPECT_EQ(outcome.value, json::Value(nullptr));
      EXPECT_EQ(shell->badge_history().size(), before + 1);
      EXPECT_EQ(shell->badge(), c.badge);
    }
  }
}

// A count set from `window-1` is cleared by a call from `main`, so one badge is shared by all
// windows.
TEST_F(Dispatcher, BadgeIsOneForTheWholeApplication) {
  call("set_unread_count", object(R"({"count": 2})"), "window-1");
  EXPECT_EQ(shell->badge(), 2);
  call("set_unread_count", object(R"({"count": 0})"), "main");
  EXPECT_EQ(shell->badge(), std::nullopt);

  // A badge that cannot be shown still answers null.
  shell->fail("set_badge_count");
  // After the shell is told to fail `set_badge_count`, the command still answers ok with null.
  const Outcome outcome = call("set_unread_count", object(R"({"count": 5})"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, json::Value(nullptr));
}

// A missing key, a null and a payload that is not an object all give an empty value. A wrong type
// gives an error text, and so does a bytes payload.
TEST(CommandArgs, OptionalStringTellsNullMissingAndWrongTypes) {
  const auto next = [](const char* payload) {
    return optional_string_arg("start_sign_in", "next", json::Value(*json::read(payload)));
  };
  EXPECT_EQ(*next(R"({})"), std::nullopt);
  EXPECT_EQ(*next(R"({"next": null})"), std::nullopt);
  EXPECT_EQ(*next("[]"), std::nullopt);
  EXPECT_EQ(*next(R"({"next": "/p/a b"})"), std::optional<std::string>("/p/a b"));
  const auto number = next(R"({"next": 3})");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(),
            "invalid args `next` for command `start_sign_in`: invalid type: integer `3`, expected a "
            "string");
  const auto bytes = optional_string_arg("start_sign_in", "next", platform::BytesPayload{});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(),
            "invalid args `next` for command `start_sign_in`: command start_sign_in expected a "
            "value for key next but the IPC call used a bytes payload");
}

// Text with no scheme and the empty string get "That isn't a link.". In these rows `file`, `ftp`
// and `tel` are refused and `https` and `mailto` are opened. The opener receives the parsed form:
// lower-case scheme and host, no default port 443, and the space written as `%20`.
TEST_F(Dispatcher, OpenHtmlPageLink) {
  const std::string other_scheme = "Mivon only opens web and email links from HTML pages.";
  const struct {
    const char* url;
    std::optional<std::string> error;
    std::optional<std::string> opened;
  } cases[] = {
      {"docs.example.com", "That isn't a link.", std::nullopt},
      {"/p/abc", "That isn't a link.", std::nullopt},
      {"", "That isn't a link.", std::nullopt},
      {"file:///etc/passwd", other_scheme, std::nullopt},
      {"ftp://files.example.com/a", other_scheme, std::nullopt},
      {"tel:+123", other_scheme, std::nullopt},
      {"HTTPS://Docs.Example.COM:443/a b", std::nullopt, "https://docs.example.com/a%20b"},
      {"mailto:team@example.com", std::nullopt, "mailto:team@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Comparing with the opener's earlier count shows that a refused link opens nothing.
    const auto before = shell->memory_opener().opened().size();
    const Outcome outcome = call("open_html_page_link", json::Value{{"url", c.url}});
    ASSERT_TRUE(outcome.answered);
    if (c.error) {
      EXPECT_EQ(outcome.value, json::Value(*c.error));
      EXPECT_EQ(shell->memory_opener().opened().size(), before);
    } else {
      EXPECT_TRUE(outcome.ok);
      EXPECT_EQ(outcome.value, json::Value(nullptr));
      EXPECT_EQ(shell->memory_opener().opened().back(), *c.opened);
    }
  }

  // An object without `url` gets the missing-key text.
  const Outcome missing = call("open_html_page_link", object("{}"));
  EXPECT_EQ(missing.value, json::Value("invalid args `url` for command `open_html_page_link`: "
                                       "command open_html_page_link missing required key url"));

  // When the opener fails, the answer is not ok and carries its own message.
  shell->memory_opener().set_failing(true);
  const Outcome refused = call("open_html_page_link", object(R"({"url": "https://a.example/"})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value("Couldn't open the link."));
}

TEST_F(Dispatcher, NamesAreComparedExactly) {
  // A change of case, a trailing space, a prefix, the empty name or another name is not taken. It
  // is not answered either, leaving the answer to the shell.
  for (const char* name : {"Set_unread_count", "set_unread_count ", "set_unread", "", "workspace"}) {
    const Outcome outcome = call(name, object(R"({"count": 1})"));
    EXPECT_FALSE(outcome.taken) << name;
    EXPECT_FALSE(outcome.answered) << name;
  }
}

TEST_F(Dispatcher, TheShellChecksPermissionsBeforeTheDispatcherAndAnswersUnknownNames) {
  // The start page holds only its own commands before any workspace is granted.
  const auto refused = shell->invoke("main", "set_unread_count", object(R"({"count": 1})"));
  // `main` holds no permission for this command, so the shell answers before the dispatcher and
  // the badge history stays empty.
  EXPECT_EQ(refused->value, json::Value("Command set_unread_count not allowed by ACL"));
  EXPECT_TRUE(shell->badge_history().empty());

  // The permission check compares names exactly too, so a capitalised name is refused.
  const auto capital = shell->invoke("main", "Workspaces", object("{}"));
  EXPECT_EQ(capital->value, json::Value("Command Workspaces not allowed by ACL"));

  // A granted workspace page reaches the dispatcher.
  ASSERT_TRUE(shell->add_capability({.identifier = "workspace-https://docs.example.com",
                                     .remote_urls = {"https://docs.example.com"},
                                     .local = true,
                                     .windows = {"*"},
                                     .permissions = {"allow-set-unread-count"}})
                  .ok());
  // The capability grants the permission to windows at the workspace origin, so this call reaches
  // the dispatcher and sets the badge to 9.
  const auto allowed = shell->invoke("window-1", "set_unread_count", object(R"({"count": 9})"),
                                     std::string("https://docs.example.com"));
  EXPECT_TRUE(allowed->ok);
  EXPECT_EQ(shell->badge(), 9);

  // A permitted name the program does not take is answered by the shell.
  shell->hooks.command_handler = [](platform::CommandCall) { return false; };
  const auto unknown = shell->invoke("window-1", "set_unread_count", object(R"({"count": 9})"),
                                     std::string("https://docs.example.com"));
  EXPECT_EQ(unknown->value, json::Value("Command set_unread_count not found"));
}

}  // namespace
}  // namespace mivon
