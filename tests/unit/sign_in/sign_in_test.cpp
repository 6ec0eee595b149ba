// Browser sign-in on the in-memory shell: the verifier and challenge, the `next` and code rules,
// the commands through the permission check, and completion with its checks in order.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "sign_in/sign_in.h"
#include "support/desktop_program.h"
#include "url/form_urlencoded.h"
#include "workspace/workspace_list.h"

namespace mivon {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;

// `docs` is the fixture's current workspace; `wiki` is remembered but not current.
const Workspace docs{"https://docs.example.com", "Docs"};
const Workspace wiki{"https://wiki.example.com", "Wiki"};
// Compared word for word, so any change in the user-facing text must be made here too.
constexpr char bad_code[] = "That code doesn't look right. Copy it again from your browser.";
constexpr char not_started[] = "Start signing in from the Mivon app first.";
constexpr char switched[] = "You switched workspaces while signing in. Start again.";
constexpr char too_long[] = "That sign-in took too long. Start again from the app.";
// The permission check's refusals, which come before a command reads its arguments.
constexpr char refused_start[] = "Command start_sign_in not allowed by ACL";
constexpr char refused_finish[] = "Command finish_sign_in not allowed by ACL";

// Accepts only the 64 base64url characters, with no padding; an empty string also passes.
bool is_base64url(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// A fixed 32-byte input checks both steps against known outputs: `encode_base64url` gives the
// 43-character verifier, and `make_challenge` turns that verifier into the challenge.
TEST(SignInChallenge, Rfc7636AppendixB) {
  const std::array<std::uint8_t, 32> bytes{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                           125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                           191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = encode_base64url(bytes);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(make_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// As the cases show, `settle_next` keeps only a path that starts with one '/' not followed by
// another slash or a backslash and holds no control characters; anything else, including a missing
// or empty value, becomes "/". Spaces, percent escapes and ordinary UTF-8 are kept.
TEST(SignInNext, TheRule) {
  const struct {
    std::optional<std::string> next;
    std::string stored;
  } cases[] = {
      {std::nullopt, "/"},
      {"", "/"},
      {"/", "/"},
      {"/p/a?b=c#d", "/p/a?b=c#d"},
      {"/a b/%2F", "/a b/%2F"},
      {"/x", "/x"},
      {"//evil.example/x", "/"},
      {"/\\evil.example/x", "/"},
      {"p/a", "/"},
      {"https://evil.example/", "/"},
      {" /p/a", "/"},
      // A URL parser drops tabs and line breaks, so these would resolve to another host.
      {"/\t/evil.example/x", "/"},
      {"/\n/evil.example/x", "/"},
      {"/\r/evil.example/x", "/"},
      {"/p/a\x01", "/"},
      {"/p/a\x7f", "/"},
      {"/p/\xC2\x85", "/"},
      {"/p/\xC3\xA9", "/p/\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settle_next(c.next), c.stored) << c.next.value_or("(none)");
  }
}

// White space around the code is trimmed, including non-ASCII spaces; the rest must be 1 to 200
// characters of the kinds the accepted cases use, so 201 characters, an inner space, '+', '=' or a
// non-ASCII letter give no code.
TEST(SignInCode, TheForm) {
  const std::string longest(200, 'a');
  const struct {
    std::string text;
    std::optional<std::string> code;
  } cases[] = {
      {"abc-XYZ_019", "abc-XYZ_019"},
      {"  abc\t\r\n", "abc"},
      {"\xE2\x80\x83" "abc" "\xC2\xA0\xE3\x80\x80", "abc"},
      {longest, longest},
      {" " + longest + " ", longest},
      {longest + "a", std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"ab c", std::nullopt},
      {"ab+c", std::nullopt},
      {"ab=c", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
      {"\xEF\xBC\xA1", std::nullopt},  // a full-width letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_sign_in_code(c.text), c.code) << c.text;
  }
}

// `start` and `finish` go through `program.call` with an origin, so the permission check runs;
// other tests call `start_sign_in` and `complete_sign_in` directly to reach later checks.
class SignIn : public ::testing::Test {
 protected:
  testing::MemoryShell::Answer start(const std::string& payload = "{}",
                           const std::string& origin = docs.origin) {
    return program.call("start_sign_in", payload, origin);
  }
  testing::MemoryShell::Answer finish(const std::string& code, const std::string& origin = docs.origin) {
    return program.call("finish_sign_in", json::write_compact(json::Value{{"code", code}}), origin);
  }
  std::optional<PendingSignIn> pending() { return program.desktop->pending_sign_in.copy(); }
  // The address expected for a finish: code, verifier and next, form-encoded into the fragment.
  std::string finish_page(const std::string& code, const PendingSignIn& from) {
    return "https://docs.example.com/sign-in/desktop/finish#" +
           url::serialize_form_urlencoded(
               {{"code", code}, {"verifier", from.verifier}, {"next", from.next}});
  }

  DesktopProgram program{Settings{docs.origin, {docs, wiki}}};
};

TEST_F(SignIn, StartKeepsAPendingSignInAndOpensTheBrowserOnTheChallenge) {
  // Moving the clock first shows that `started_at` is read from the virtual uptime.
  program.shell->virtual_runtime().advance(1234s);
  const auto answer = start(R"({"next":"/p/a b?c=d#e"})");
  ASSERT_TRUE(answer.ok) << answer.value;
  const auto held = pending();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->workspace.href(), "https://docs.example.com/");
  EXPECT_EQ(held->verifier.size(), 43u);
  EXPECT_TRUE(is_base64url(held->verifier));
  EXPECT_EQ(held->next, "/p/a b?c=d#e");
  EXPECT_EQ(held->started_at, runtime::Uptime(1234s));
  // The browser gets only the challenge; the verifier stays in the pending sign-in until the
  // finish page.
  const std::string address =
      "https://docs.example.com/sign-in/desktop?challenge=" + make_challenge(held->verifier);
  EXPECT_EQ(json::write_compact(answer.value),
            R"({"address":")" + address + R"(","opened":true})");
  EXPECT_EQ(program.opened(), std::vector<std::string>{address});
}

TEST_F(SignIn, EachStartDrawsANewVerifierAndReplacesTheLast) {
  ASSERT_TRUE(start(R"({"next":"/p/1"})").ok);
  const auto first = pending();
  ASSERT_TRUE(start(R"({"next":"/p/2"})").ok);
  const auto second = pending();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->verifier, second->verifier);
  // The finish carries the second verifier, so the second start fully replaced the first.
  ASSERT_TRUE(finish("code").ok);
  EXPECT_EQ(program.navigations(), std::vector<std::string>{finish_page("code", *second)});
  EXPECT_EQ(program.main()->state().for_user, std::vector<std::string>{finish_page("code", *second)});
}

TEST_F(SignIn, StartFailures) {
  // A failing opener still answers ok, with `opened` false, and keeps the sign-in pending.
  program.shell->memory_opener().set_failing(true);
  auto answer = start();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["opened"], false);
  EXPECT_TRUE(pending());

  // The slot is cleared first, so the later check shows that a failed start stores nothing.
  program.desktop->pending_sign_in.with([](auto& slot) { slot.reset(); });
  program.shell->fail("random_bytes", {}, "no entropy");
  answer = start();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "no entropy");
  EXPECT_FALSE(pending());
}

// With no current workspace, the start fails before anything is stored.
TEST(SignInWithoutWorkspace, StartAsksForAWorkspace) {
  DesktopProgram program(Settings{std::nullopt, {docs}});
  const auto started = start_sign_in(program.app, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Choose a workspace before signing in.");
  EXPECT_FALSE(program.desktop->pending_sign_in.copy());
}

// Another server the user once added keeps its grant; it must not take the current workspace's
// challenge, nor finish a sign-in into an account of its choosing.
TEST_F(SignIn, OnlyTheCurrentWorkspacesPagesMaySignIn) {
  // `wiki` gets a grant, so its refusal comes from the current-workspace rule, not from a missing
  // grant; the local origin and `docs` on another port are refused too.
  ASSERT_TRUE(allow_workspace_ipc(program.app, wiki.origin).ok());
  const struct {
    std::variant<acl::LocalOrigin, std::string> origin;
    bool allowed;
  } cases[] = {
      {docs.origin, true},
      {wiki.origin, false},
      {acl::LocalOrigin{}, false},
      {std::string("https://docs.example.com:8443"), false},
  };
  for (const auto& c : cases) {
    program.desktop->pending_sign_in.with([](auto& slot) { slot.reset(); });
    auto answer = program.call("start_sign_in", "{}", c.origin);
    EXPECT_EQ(answer.ok, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(answer.value, refused_start);
    }
    EXPECT_EQ(pending().has_value(), c.allowed);

    // A start from `docs` makes a sign-in pending, so the refused finish can be shown to leave it
    // in place.
    if (!c.allowed) {
      ASSERT_TRUE(start().ok);
    }
    answer = program.call("finish_sign_in", R"({"code":"abc"})", c.origin);
    EXPECT_EQ(answer.ok, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(answer.value, refused_finish);
      EXPECT_TRUE(pending()) << "a refused call leaves the sign-in pending";
    }
  }
  // One opening per case: the allowed start in the first case, then `start()` in each of the three
  // refused ones.
  EXPECT_EQ(program.opened().size(), 4u);
}

// A caller that may not sign in learns nothing about the arguments either: the refusal comes first.
TEST_F(SignIn, OtherOriginsAreRefusedBeforeTheirArgumentsAreRead) {
  ASSERT_TRUE(allow_workspace_ipc(program.app, wiki.origin).ok());
  // Wrong types and the wrong shape get the same refusal as "{}".
  for (const char* payload : {R"({"next":5})", R"({"code":5})", "{}", "[]"}) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(program.call("start_sign_in", payload, wiki.origin).value, refused_start);
    EXPECT_EQ(program.call("finish_sign_in", payload, wiki.origin).value, refused_finish);
  }
}

TEST_F(SignIn, ArgumentsOfTheWrongType) {
  EXPECT_EQ(start(R"({"next":5})").value,
            "invalid args `next` for command `start_sign_in`: invalid type: integer `5`, expected a string");
  // An empty code fails, and so does a payload with no code.
  EXPECT_FALSE(finish_sign_in(program.app, "").ok());
  const auto answer = program.call("finish_sign_in", "{}", docs.origin);
  EXPECT_FALSE(answer.ok);
}

TEST_F(SignIn, FinishLoadsTheFinishPageInTheFocusedOrMainWindowAndBringsItToTheFront) {
  ASSERT_TRUE(build_window(program.app, "window-1", testing::parse_url("https://docs.example.com/")).ok());
  ASSERT_TRUE(start(R"({"next":"/p/a b"})").ok);
  const auto held = *pending();
  // The focused window, not main, gets the navigation; the code is trimmed, and next is
  // form-encoded, a space to '+' and '/' to %2F; the window is then shown, unminimized and
  // focused, in that order.
  program.shell->focus("window-1");
  const auto answer = finish("  abc-123\n");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(program.navigations("window-1"),
            std::vector<std::string>{"https://docs.example.com/sign-in/desktop/finish#code=abc-123"
                                     "&verifier=" + held.verifier + "&next=%2Fp%2Fa+b"});
  EXPECT_TRUE(program.navigations().empty());
  const auto calls = program.shell->memory_window("window-1")->state().calls;
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(pending());
}

// The first finish uses up the pending sign-in, so the second finds none and does not navigate.
TEST_F(SignIn, FinishingTwice) {
  ASSERT_TRUE(start().ok);
  EXPECT_TRUE(finish("abc").ok);
  const auto again = finish("abc");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, not_started);
  EXPECT_EQ(program.navigations().size(), 1u);
}

// A malformed code is rejected before the sign-in is used up, so a corrected one still works.
TEST_F(SignIn, AnIllFormedCodeLeavesTheSignInPending) {
  ASSERT_TRUE(start().ok);
  auto answer = finish("ab c");
  EXPECT_EQ(answer.value, bad_code);
  EXPECT_TRUE(pending());
  answer = finish("abc");
  EXPECT_TRUE(answer.ok);
}

// Switching away and back passes, since only the current workspace at finish is compared with the
// one held; a switch to `wiki` fails and ends the sign-in, and so does forgetting `docs`.
TEST_F(SignIn, SwitchingWorkspacesAndBackPassesForgettingFails) {
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(remember_workspace(*program.desktop, wiki).ok());
  ASSERT_TRUE(remember_workspace(*program.desktop, docs).ok());
  EXPECT_TRUE(finish("abc").ok);

  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(remember_workspace(*program.desktop, wiki).ok());
  auto completed = complete_sign_in(program.app, "abc");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), switched);
  EXPECT_FALSE(pending()) << "a well-formed code that fails a later check ends the sign-in";

  ASSERT_TRUE(remember_workspace(*program.desktop, docs).ok());
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(forget_workspace(*program.desktop, program.app->context().config, docs.origin).ok());
  completed = complete_sign_in(program.app, "abc");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), switched);
}

// The limit is inclusive: exactly 900s still completes and 1ns more fails. The clock keeps moving
// across cases, but each start records its own `started_at`; either outcome clears the pending
// sign-in.
TEST_F(SignIn, NineHundredSecondsOnTheUptimeClock) {
  const struct {
    runtime::Uptime after;
    bool ok;
  } cases[] = {
      {0ns, true},
      {900s, true},
      {900s + 1ns, false},
      {901s, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(start().ok);
    program.shell->virtual_runtime().advance(c.after);
    const auto completed = complete_sign_in(program.app, "abc");
    EXPECT_EQ(completed.ok(), c.ok) << c.after.count();
    if (!c.ok) {
      EXPECT_EQ(completed.error(), too_long);
    }
    EXPECT_FALSE(pending());
  }
}

TEST_F(SignIn, NoWindowAndANavigationError) {
  ASSERT_TRUE(start().ok);
  // The navigation's error is returned as is, and the window is not focused, so focusing follows
  // only a navigation that succeeds.
  program.shell->fail("navigate", "main", "the view is gone");
  auto completed = complete_sign_in(program.app, "abc");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), "the view is gone");
  const auto calls = program.main()->state().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_focus"), 0);

  // A separate program with its main window closed: completion finds no window to load the page
  // into.
  DesktopProgram bare(Settings{docs.origin, {docs}});
  ASSERT_TRUE(start_sign_in(bare.app, std::nullopt).ok());
  bare.shell->close("main");
  completed = complete_sign_in(bare.app, "abc");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), "Open a Mivon window first.");
}

}  // namespace
}  // namespace mivon
