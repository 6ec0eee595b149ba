// Batches of custom-scheme links on the in-memory shell: the sign-in pass, the open pass and the
// window brought to the front.

#include <gtest/gtest.h>

#include <algorithm>

#include "links/deep_links.h"
#include "sign_in/sign_in.h"
#include "support/desktop_program.h"
#include "workspace/workspace_list.h"

namespace mivon {
namespace {

using testing::DesktopProgram;
using testing::parse_url;

// Both workspaces share the https scheme and differ only by host.
const Workspace docs{"https://docs.example.com", "Docs"};
const Workspace wiki{"https://wiki.example.com", "Wiki"};
// This origin is in no settings list at the start; the cloud case expects it added under the name
// "Mivon cloud".
constexpr char cloud_origin[] = "https://app.mivon.example";

// Keeps only the calls that bring a window to the front, in their recorded order, so tests can
// ignore every other call the window logs.
std::vector<std::string> front_calls(const std::vector<std::string>& calls) {
  std::vector<std::string> front;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(front), [](const std::string& c) {
    return c == "show" || c == "unminimize" || c == "set_focus";
  });
  return front;
}

// Encodes the links as a compact JSON array of strings, the payload form handle_deep_link_event
// reads.
std::string json_array(const std::vector<std::string>& links) {
  return json::write_compact(json::Value(links));
}

// Each payload here is refused as a whole: empty text, bad JSON, an object, a bare string, a
// number, a null member, a non-URL, trailing text and a nested array. Unlike the empty array, none
// of them even brings the window to the front.
TEST(DeepLinkEvent, APayloadThatIsNotAnArrayOfUrlStringsDoesNothingAtAll) {
  const char* payloads[] = {
      "",
      "not json",
      "{}",
      R"("mivon://open?url=https://docs.example.com/p/a")",
      R"([1])",
      R"(["mivon://open?url=https://docs.example.com/p/a", null])",
      R"(["not a url"])",
      R"(["mivon://open?url=https://docs.example.com/p/a"] x)",
      R"([["mivon://open?url=https://docs.example.com/p/a"]])",
  };
  for (const char* payload : payloads) {
    // A fresh program for each payload keeps calls and counters from leaking between cases.
    DesktopProgram program(Settings{docs.origin, {docs}});
    // The count is taken after construction because setting up the program may already log calls.
    const auto before = program.main()->state().calls.size();
    handle_deep_link_event(program.app, payload);
    EXPECT_EQ(program.main()->state().calls.size(), before) << payload;
    EXPECT_TRUE(program.navigations().empty()) << payload;
    EXPECT_EQ(program.desktop->navigation_generation.load(), 0u) << payload;
  }
}

// Surrounding white space is accepted, and an array with no links still runs the front step: show,
// unminimize, set_focus.
TEST(DeepLinkEvent, AnEmptyArrayOnlyBringsTheWindowToTheFront) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  handle_deep_link_event(program.app, " [ ] ");
  EXPECT_EQ(front_calls(program.main()->state().calls),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(program.navigations().empty());
}

// The cases trace one link each. An encoded address is decoded, the host lowercased and the
// default port dropped. A window already on the origin gets a script instead of a navigation, with
// %22 kept and %27 decoded. A known workspace becomes current and moves to the head of the list.
// The cloud origin is added. An unknown server goes to the chooser with generation 0.
TEST(DeepLinks, OpenLinksByServer) {
  const struct {
    const char* name;
    Settings settings;
    const char* shown;  // the main window's page
    const char* link;
    std::uint64_t generation;
    Settings after;
    std::vector<std::string> navigations;
    std::vector<std::string> scripts;
  } cases[] = {
      {"current workspace, window on another origin",
       Settings{docs.origin, {docs, wiki}},
       DesktopProgram::start_page,
       "mivon://open?url=https%3A%2F%2FDOCS.example.com%3A443%2Fp%2Fa%3Fx%3D1%23h",
       1,
       Settings{docs.origin, {docs, wiki}},
       {"https://docs.example.com/p/a?x=1#h"},
       {}},
      {"current workspace, window on its origin",
       Settings{docs.origin, {docs, wiki}},
       "https://docs.example.com/p/other",
       "mivon://open?url=https://docs.example.com/p/a%22%27",
       1,
       Settings{docs.origin, {docs, wiki}},
       {},
       {open_page_script("https://docs.example.com/p/a%22'")}},
      {"another known workspace becomes current",
       Settings{docs.origin, {docs, wiki}},
       "https://docs.example.com/p/other",
       "mivon://open?url=https://wiki.example.com/p/b",
       1,
       Settings{wiki.origin, {wiki, docs}},
       {"https://wiki.example.com/p/b"},
       {}},
      {"the cloud, not in the list",
       Settings{docs.origin, {docs}},
       DesktopProgram::start_page,
       "mivon://open?url=https://app.mivon.example/p/c",
       1,
       Settings{cloud_origin, {{cloud_origin, "Mivon cloud"}, docs}},
       {"https://app.mivon.example/p/c"},
       {}},
      {"an unknown server goes to the chooser",
       Settings{docs.origin, {docs}},
       "https://docs.example.com/p/other",
       "mivon://open?url=https://new.example.org:8443/p/d%3Fq%3D1%26r%3D2",
       0,
       Settings{docs.origin, {docs}},
       {"app://localhost/index.html?choose&address=https%3A%2F%2Fnew.example.org%3A8443"
        "&page=https%3A%2F%2Fnew.example.org%3A8443%2Fp%2Fd%3Fq%3D1%26r%3D2"},
       {}},
  };
  for (const auto& c : cases) {
    DesktopProgram program(c.settings);
    // The shown page is set first, because it decides between a navigation and the page script.
    program.main()->change([&](auto& state) { state.url = parse_url(c.shown); });
    handle_deep_link_event(program.app, json_array({c.link}));
    EXPECT_EQ(program.desktop->navigation_generation.load(), c.generation) << c.name;
    EXPECT_EQ(program.desktop->settings.copy(), c.after) << c.name;
    EXPECT_EQ(program.navigations(), c.navigations) << c.name;
    EXPECT_EQ(program.main()->state().scripts, c.scripts) << c.name;
    // Every load that a link starts is the user's: it may hand a page on to the browser.
    std::vector<std::string> for_user = c.navigations;
    for_user.insert(for_user.end(), c.scripts.begin(), c.scripts.end());
    EXPECT_EQ(program.main()->state().for_user, for_user) << c.name;
    EXPECT_EQ(front_calls(program.main()->state().calls),
              (std::vector<std::string>{"show", "unminimize", "set_focus"}))
        << c.name;
    // A newly current workspace's pages get their commands before the window goes there.
    const auto granted = program.desktop->allowed_origins.copy();
    EXPECT_TRUE(granted.contains(*c.after.current)) << c.name;
  }
}

TEST(DeepLinks, TheChooserAddressKeepsNothingOfTheStartPagesQueryOrFragment) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  // The start page is given a query and a fragment; the chooser address below keeps neither and
  // carries only choose, address and page.
  program.desktop->start_page.with(
      [](auto& page) { page = parse_url("app://localhost/index.html?old=1#frag"); });
  handle_deep_links(program.app, {parse_url("mivon://open?url=https://x.example/p/1")});
  EXPECT_EQ(program.navigations(),
            std::vector<std::string>{"app://localhost/index.html?choose&address=https%3A%2F%2Fx."
                                     "example&page=https%3A%2F%2Fx.example%2Fp%2F1"});
}

// Within a batch the last link that qualifies wins. A later link is skipped for a path outside
// /p/, for a first url value that is unusable, or for the wrong host case, the form without
// slashes, another host, no query or another scheme. The scheme's own letter case is ignored.
TEST(DeepLinks, WhichOpenLinkOfABatchWins) {
  const struct {
    const char* name;
    std::vector<std::string> links;
    std::vector<std::string> navigations;
  } cases[] = {
      {"the last of several",
       {"mivon://open?url=https://docs.example.com/p/1", "mivon://open?url=https://docs.example.com/p/2"},
       {"https://docs.example.com/p/2"}},
      {"a last link that is no page link is skipped",
       {"mivon://open?url=https://docs.example.com/p/1", "mivon://open?url=https://docs.example.com/x/2"},
       {"https://docs.example.com/p/1"}},
      {"a first unusable url pair skips the link",
       {"mivon://open?url=https://docs.example.com/p/1",
        "mivon://open?url=nope&url=https://docs.example.com/p/2"},
       {"https://docs.example.com/p/1"}},
      {"links of another host, host case, scheme form or without a query are ignored",
       {"mivon://open?url=https://docs.example.com/p/1", "mivon://OPEN?url=https://docs.example.com/p/2",
        "mivon:open?url=https://docs.example.com/p/3", "mivon://other?url=https://docs.example.com/p/4",
        "mivon://open/https://docs.example.com/p/5", "https://open?url=https://docs.example.com/p/6"},
       {"https://docs.example.com/p/1"}},
      {"the scheme's letter case does not matter",
       {"MIVON://open?url=https://docs.example.com/p/1"},
       {"https://docs.example.com/p/1"}},
      {"none qualifies", {"mivon://open?page=https://docs.example.com/p/1"}, {}},
  };
  for (const auto& c : cases) {
    DesktopProgram program(Settings{docs.origin, {docs}});
    handle_deep_link_event(program.app, json_array(c.links));
    EXPECT_EQ(program.navigations(), c.navigations) << c.name;
    // The generation moves once per batch with a navigation, so here it equals the number of
    // expected navigations, 0 or 1.
    EXPECT_EQ(program.desktop->navigation_generation.load(), c.navigations.size()) << c.name;
  }
}

// With "window-1" focused, the one navigation lands there and the main window gets none.
TEST(DeepLinks, AFocusedFurtherWindowIsTheTarget) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  ASSERT_TRUE(build_window(program.app, "window-1", parse_url("https://docs.example.com/")).ok());
  program.shell->focus("window-1");
  handle_deep_links(program.app, {parse_url("mivon://open?url=https://wiki.example.com/p/1")});
  EXPECT_TRUE(program.navigations().empty());
  EXPECT_EQ(program.navigations("window-1").size(), 1u);
}

// Making add_capability fail still advances the generation, but it cancels the navigation while
// the three front calls still happen.
TEST(DeepLinks, AFailedGrantCancelsTheNavigationButNotTheFront) {
  DesktopProgram program(Settings{docs.origin, {docs, wiki}});
  program.shell->fail("add_capability");
  handle_deep_links(program.app, {parse_url("mivon://open?url=https://wiki.example.com/p/1")});
  EXPECT_EQ(program.desktop->navigation_generation.load(), 1u);
  EXPECT_TRUE(program.navigations().empty());
  EXPECT_EQ(front_calls(program.main()->state().calls).size(), 3u);
}

TEST(DeepLinks, ASignInAndAnOpenLinkInOneBatch) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  // The verifier is copied now because handling the sign-in link clears the pending sign-in.
  ASSERT_TRUE(start_sign_in(program.app, std::string("/p/home")).ok());
  const std::string verifier = program.desktop->pending_sign_in.copy()->verifier;
  // The sign-in link is listed second. Its code is trimmed of the encoded space and newline, and
  // the second code is ignored.
  handle_deep_links(program.app, {parse_url("mivon://open?url=https://docs.example.com/p/1"),
                                  parse_url("mivon://sign-in?code=%20abc-123_%0A&code=zzz")});
  // The finish page carries the code, the verifier and the URL-encoded next path "/p/home" in the
  // fragment.
  EXPECT_EQ(program.navigations(),
            (std::vector<std::string>{"https://docs.example.com/sign-in/desktop/finish#code=abc-123_"
                                      "&verifier=" + verifier + "&next=%2Fp%2Fhome"}));
  // The window now shows the workspace's origin: the page link goes to it as the page event.
  EXPECT_EQ(program.main()->state().scripts,
            std::vector<std::string>{open_page_script("https://docs.example.com/p/1")});
  // A completed sign-in leaves nothing pending and emits no event.
  EXPECT_FALSE(program.desktop->pending_sign_in.copy().has_value());
  EXPECT_TRUE(program.shell->emitted().empty());
}

TEST(DeepLinks, FailedSignInsAreReportedAndIllFormedCodesIgnored) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  ASSERT_TRUE(start_sign_in(program.app, std::nullopt).ok());
  // Of these four links, the code with a space and the link without a code are ignored. One
  // navigation follows.
  handle_deep_links(program.app, {parse_url("mivon://sign-in?code=not%20valid"),
                                  parse_url("mivon://sign-in?other=1"),
                                  parse_url("mivon://sign-in?code=good"),
                                  parse_url("mivon://sign-in?code=again")});
  EXPECT_EQ(program.navigations().size(), 1u);
  const auto events = program.shell->emitted();
  ASSERT_EQ(events.size(), 1u);
  // The single failure event has no target window and carries a message telling the user to start
  // signing in from the app.
  EXPECT_FALSE(events[0].target.has_value());
  EXPECT_EQ(events[0].event, "sign-in-failed");
  EXPECT_EQ(events[0].payload, json::Value("Start signing in from the Mivon app first."));
}

// "choose" is appended, with an "&" only when the query already has pairs.
TEST(DeepLinks, AppendChooseKey) {
  std::string empty;
  append_choose_key(empty);
  EXPECT_EQ(empty, "choose");
  std::string with_pair = "a=1";
  append_choose_key(with_pair);
  EXPECT_EQ(with_pair, "a=1&choose");
}

// The address is JSON-quoted with its quote escaped. Because of &&, location.assign runs only when
// dispatchEvent returns true, that is, when no listener cancelled the cancelable event.
TEST(DeepLinks, TheOpenPageScriptText) {
  EXPECT_EQ(open_page_script("https://docs.example.com/p/a\"b"),
            "window.dispatchEvent(new CustomEvent('mivon:open-page', { detail: "
            "\"https://docs.example.com/p/a\\\"b\", cancelable: true })) && "
            "location.assign(\"https://docs.example.com/p/a\\\"b\")");
}

// The launch links stored before start are handled by start_deep_links. The later delivery is
// handled as an event, and since the window is then on the docs origin, it arrives as the page
// script.
TEST(DeepLinks, LaunchLinksAreHandledAndLaterOnesArriveAsTheNewLinkEvent) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  program.shell->memory_links().set_current(
      std::optional<std::vector<std::string>>{{"mivon://open?url=https://docs.example.com/p/1"}});
  start_deep_links(program.app);
  EXPECT_EQ(program.navigations(), std::vector<std::string>{"https://docs.example.com/p/1"});
  program.shell->memory_links().deliver(json_array({"mivon://open?url=https://docs.example.com/p/2"}));
  EXPECT_EQ(program.main()->state().scripts,
            std::vector<std::string>{open_page_script("https://docs.example.com/p/2")});
}

}  // namespace
}  // namespace mivon
