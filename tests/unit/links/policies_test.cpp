// The navigation, new-window and page-load policies and the workspace chooser, on the in-memory
// shell with the hooks that set-up gives every window.

#include <gtest/gtest.h>

#include "links/policies.h"
#include "platform/press_ledger.h"
#include "support/desktop_program.h"
#include "workspace/workspace_list.h"

namespace mivon {
namespace {

using platform::PageLoadEvent;
using testing::DesktopProgram;
using testing::parse_url;

// A press that has handed nothing on yet, as the window's opening load carries.
platform::PressRef unspent_press(std::uint64_t number = 1) {
  auto press = std::make_shared<platform::Press>();
  press->number = number;
  press->by_program = true;
  press->told = true;
  return press;
}

const Workspace docs{"https://docs.example.com", "Docs"};
const Workspace wiki{"https://wiki.example.com", "Wiki"};
constexpr char chooser[] = "app://localhost/index.html?choose";

TEST(NavigationPolicy, EverySchemeAllowedRefusedOrHandedToTheMailProgram) {
  const struct {
    const char* address;
    bool allowed;
    bool opened;
  } cases[] = {
      {"https://docs.example.com/p/a", true, false},
      {"http://elsewhere.example/", true, false},
      {"data:text/html,hi", true, false},
      {"blob:https://docs.example.com/1234", true, false},
      {"about:blank", true, false},
      {"app://localhost/index.html", true, false},
      {"mailto:team@example.com", false, true},
      {"mivon://open?url=https://docs.example.com/p/a", false, false},
      {"tel:+15551234", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://files.example.com/a", false, false},
  };
  for (const auto& c : cases) {
    DesktopProgram program(Settings{docs.origin, {docs}});
    const auto& hooks = program.main()->spec().hooks;
    ASSERT_TRUE(hooks.navigation);
    // A navigation of a script's, with a press that has handed nothing on yet.
    platform::NavigationRequest request{parse_url(c.address), false, false, unspent_press()};
    EXPECT_EQ(hooks.navigation(program.main(), request), c.allowed) << c.address;
    EXPECT_EQ(program.opened(),
              c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{})
        << c.address;
    EXPECT_TRUE(program.navigations().empty()) << c.address;
  }
}

TEST(NewWindowPolicy, WorkspacePagesOpenInAFurtherWindowOthersInTheirHandler) {
  constexpr char start[] = "app://localhost/index.html";
  constexpr char own[] = "https://docs.example.com";
  constexpr char frame[] = "https://elsewhere.example";
  const struct {
    const char* address;
    std::optional<std::string> source;   // the page that asked, as the shell tells
    bool fresh;                          // with a press that has handed nothing on yet
    std::optional<std::string> pressed;  // the page its press landed in, as the shell tells
    std::optional<std::string> link;     // the link its press landed on
    bool further_window;
    bool opened;
  } cases[] = {
      {"https://docs.example.com/p/a?x#y", "https://docs.example.com/p/b", true, own, {}, true, false},
      {"https://docs.example.com/p/a", "https://docs.example.com/", true, own, {}, true, false},
      {"https://docs.example.com/p/a", start, true, "app://localhost", {}, true, false},
      // A workspace page that keeps its address to itself opens the link its press landed on
      // (target=_blank with rel=noreferrer), and nothing else: a frame's handler that the press
      // set off can leave its name out too.
      {"https://docs.example.com/p/a#top", std::nullopt, true, own, "https://docs.example.com/p/a", true, false},
      {"https://docs.example.com/p/a", std::nullopt, true, own, {}, false, false},
      {"https://docs.example.com/p/a", std::nullopt, true, own, "https://docs.example.com/p/b", false, false},
      // The same press asking again, or no press at all.
      {"https://docs.example.com/p/a", "https://docs.example.com/p/b", false, own, {}, false, false},
      // A frame of another site, one that keeps its address to itself, one of another scheme.
      {"https://docs.example.com/p/a", "https://elsewhere.example/frame", true, frame, {}, false, false},
      {"https://docs.example.com/p/a", std::nullopt, true, std::nullopt, {}, false, false},
      {"https://docs.example.com/p/a", "http://docs.example.com/p/b", true, "http://docs.example.com", {},
       false, false},
      // The press landed in a frame the shell cannot read, or in another site's frame, however
      // the request names itself; a frame that asks on a press in the workspace page.
      {"https://docs.example.com/p/a", "https://docs.example.com/p/b", true, std::nullopt, {}, false, false},
      {"https://docs.example.com/p/a", std::nullopt, true, frame, "https://docs.example.com/p/a", false, false},
      {"https://docs.example.com/p/a", "https://elsewhere.example/frame", true, own, {}, false, false},
      // Off-site web and mail links go to their handler, whoever asks, once per press.
      {"https://wiki.example.com/p/a", "https://docs.example.com/p/b", true, own, {}, false, true},
      {"https://wiki.example.com/p/a", "https://elsewhere.example/frame", true, std::nullopt, {}, false, true},
      {"https://wiki.example.com/p/a", "https://docs.example.com/p/b", false, own, {}, false, false},
      {"http://docs.example.com/p/a", std::nullopt, true, std::nullopt, {}, false, true},  // another scheme
      {"mailto:team@example.com", "https://elsewhere.example/frame", true, frame, {}, false, true},
      {"about:blank", "https://docs.example.com/p/b", true, own, {}, false, false},
      {"data:text/html,hi", "https://docs.example.com/p/b", true, own, {}, false, false},
      {"mivon://open?url=x", "https://docs.example.com/p/b", true, own, {}, false, false},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.address) + " from " + c.source.value_or("nowhere") +
                             (c.fresh ? ", fresh" : "") + ", pressed in " + c.pressed.value_or("nowhere") +
                             " on " + c.link.value_or("no link");
    DesktopProgram program(Settings{docs.origin, {docs, wiki}});
    const auto& hooks = program.main()->spec().hooks;
    ASSERT_TRUE(hooks.new_window);
    platform::PressLedger ledger;
    const auto press = platform::record_press(ledger);
    std::optional<platform::PressedLink> link;
    if (c.link) link = platform::PressedLink{parse_url(*c.link), false, false};
    std::optional<url::Url> pressed;
    if (c.pressed) pressed = parse_url(*c.pressed);
    platform::record_press_told(ledger, press->number, pressed, link);
    press->spent = !c.fresh;
    std::optional<url::Url> source;
    if (c.source) source = parse_url(*c.source);
    EXPECT_FALSE(hooks.new_window(platform::new_window_request(ledger, parse_url(c.address), source, true)))
        << name;
    program.shell->virtual_runtime().wait_idle();
    const auto further = program.shell->memory_window("window-1");
    EXPECT_EQ(further != nullptr, c.further_window) << name;
    if (further) {
      EXPECT_EQ(further->state().url->href(), c.address);
      // A further window gets the same policies as the main window.
      EXPECT_TRUE(further->spec().hooks.page_load);
      EXPECT_TRUE(further->state().visible);
    }
    EXPECT_EQ(program.opened(),
              c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{})
        << name;
  }
}

TEST(PageLoadPolicy, OffSiteLoadsGoToTheBrowserAndTheWindowGoesBack) {
  const struct {
    const char* name;
    std::optional<std::string> current;
    std::optional<std::string> remembered;  // a workspace page the window showed before
    bool start_page;
    std::vector<std::string> back;
  } cases[] = {
      {"to the remembered page", docs.origin, "https://docs.example.com/p/a?q=1#h", true,
       {"https://docs.example.com/p/a?q=1#h"}},
      {"to the workspace", docs.origin, std::nullopt, true, {"https://docs.example.com/"}},
      {"to the start page", std::nullopt, std::nullopt, true, {DesktopProgram::start_page}},
      {"nowhere", std::nullopt, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    DesktopProgram program(Settings{c.current, {docs}}, c.start_page);
    const auto window = program.main();
    if (c.remembered) {
      handle_page_load(window, parse_url(*c.remembered), PageLoadEvent::started);
      handle_page_load(window, parse_url(*c.remembered), PageLoadEvent::committed);
      EXPECT_TRUE(program.navigations().empty()) << c.name;
    }
    handle_page_load(window, parse_url("https://elsewhere.example/login"), PageLoadEvent::started,
                     {unspent_press(), std::nullopt});
    EXPECT_EQ(program.opened(), std::vector<std::string>{"https://elsewhere.example/login"})
        << c.name;
    EXPECT_EQ(program.navigations(), c.back) << c.name;
  }
}

TEST(PageLoadPolicy, PagesThatDoNotCountAreNeitherRecordedNorSentBack) {
  const char* addresses[] = {"app://localhost/index.html", "mailto:a@example.com"};
  for (const char* address : addresses) {
    DesktopProgram program(Settings{docs.origin, {docs}});
    handle_page_load(program.main(), parse_url(address), PageLoadEvent::started);
    EXPECT_TRUE(program.opened().empty()) << address;
    EXPECT_TRUE(program.navigations().empty()) << address;
    EXPECT_TRUE(program.desktop->page_urls.copy().empty()) << address;
  }
  // A finished off-site page, or a finished page that another site made, is left alone.
  for (const char* address : {"https://elsewhere.example/", "blob:https://elsewhere.example/1"}) {
    DesktopProgram program(Settings{docs.origin, {docs}});
    handle_page_load(program.main(), parse_url(address), PageLoadEvent::finished);
    EXPECT_TRUE(program.opened().empty()) << address;
    EXPECT_TRUE(program.navigations().empty()) << address;
  }
}

// Pages whose address names no site of their own are judged by the page that made it: a blob:
// address carries its maker's origin, the shell tells the maker of about: and data: pages.
TEST(PageLoadPolicy, MadePagesStayOnlyWhenTheWorkspaceOrTheStartPageMadeThem) {
  const struct {
    const char* address;
    std::optional<std::string> made_by;
    bool stays;
  } cases[] = {
      {"blob:https://docs.example.com/0b1c", std::nullopt, true},
      {"blob:https://docs.example.com/0b1c", "https://elsewhere.example/", true},  // the address tells
      {"blob:app://localhost/0b1c", std::nullopt, true},
      {"blob:https://elsewhere.example/0b1c", std::nullopt, false},
      {"blob:https://elsewhere.example/0b1c", "https://docs.example.com/p/a", false},
      {"blob:http://docs.example.com/0b1c", std::nullopt, false},
      {"blob:null/0b1c", std::nullopt, false},
      {"about:blank", "https://docs.example.com/p/a", true},
      {"about:blank", "https://docs.example.com", true},
      {"about:blank", "app://localhost/index.html", true},
      {"about:blank", "https://elsewhere.example/", false},
      {"about:blank", "http://docs.example.com/", false},
      {"about:blank", std::nullopt, false},
      {"data:text/html,hi", "https://docs.example.com/p/a", true},
      {"data:text/html,hi", "https://elsewhere.example/", false},
      {"data:text/html,hi", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.address) + " made by " + c.made_by.value_or("nobody known");
    DesktopProgram program(Settings{docs.origin, {docs}});
    const auto window = program.main();
    handle_page_load(window, parse_url("https://docs.example.com/p/a"), PageLoadEvent::committed);
    std::optional<url::Url> made_by;
    if (c.made_by) made_by = parse_url(*c.made_by);
    handle_page_load(window, parse_url(c.address), PageLoadEvent::started, {unspent_press(), made_by});
    EXPECT_EQ(program.navigations(),
              c.stays ? std::vector<std::string>{}
                      : std::vector<std::string>{"https://docs.example.com/p/a"})
        << name;
    EXPECT_TRUE(program.opened().empty()) << name << ": nothing for the browser";
    EXPECT_EQ(program.desktop->page_urls.copy().at("main").href(), "https://docs.example.com/p/a")
        << name;
  }
}

// A made page sent back counts as an off-site round: a second one before a press of the user's
// sends the window further back, to the workspace's front page; the next load that a press
// started goes to the browser.
TEST(PageLoadPolicy, MadePagesShareTheOneRoundRule) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  const auto window = program.main();
  const auto page = parse_url("https://docs.example.com/p/a");
  const platform::PageLoadDetails opening{unspent_press(), std::nullopt};
  handle_page_load(window, page, PageLoadEvent::committed);
  handle_page_load(window, parse_url("about:blank"), PageLoadEvent::started, opening);
  handle_page_load(window, parse_url("blob:https://elsewhere.example/1"), PageLoadEvent::started, opening);
  EXPECT_EQ(program.navigations(), (std::vector<std::string>{page.href(), docs.origin + "/"}));
  handle_page_load(window, page, PageLoadEvent::finished);
  handle_page_load(window, parse_url("https://elsewhere.example/"), PageLoadEvent::started,
                   {unspent_press(2), std::nullopt});
  EXPECT_EQ(program.opened(), std::vector<std::string>{"https://elsewhere.example/"});
  EXPECT_EQ(program.navigations().back(), page.href());
}

TEST(PageLoadPolicy, WorkspacePagesAreRememberedPerWindowOnceShown) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  handle_page_load(program.main(), parse_url("https://docs.example.com/p/a"), PageLoadEvent::committed);
  handle_page_load(program.main(), parse_url("https://docs.example.com/p/b"), PageLoadEvent::committed);
  handle_page_load(program.main(), parse_url("https://docs.example.com/p/c"), PageLoadEvent::started);
  handle_page_load(program.main(), parse_url("https://docs.example.com/p/d"), PageLoadEvent::redirected);
  handle_page_load(program.main(), parse_url("https://docs.example.com/p/e"), PageLoadEvent::finished);
  handle_page_load(program.main(), parse_url("https://docs.example.com/p/f"), PageLoadEvent::failed);
  const auto pages = program.desktop->page_urls.copy();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.at("main").href(), "https://docs.example.com/p/b");
}

// The current workspace changed elsewhere while this window showed the old one: its remembered
// page is now off-site too, and going back there would start the same round again.
TEST(PageLoadPolicy, ARememberedPageOutsideTheNewWorkspaceGivesWayToTheWorkspace) {
  DesktopProgram program(Settings{docs.origin, {docs, wiki}});
  const auto window = program.main();
  handle_page_load(window, parse_url("https://docs.example.com/p/a"), PageLoadEvent::committed);
  ASSERT_TRUE(remember_workspace(*program.desktop, wiki).ok());

  const platform::PageLoadDetails opening{unspent_press(), std::nullopt};
  handle_page_load(window, parse_url("https://docs.example.com/p/b"), PageLoadEvent::started, opening);
  EXPECT_EQ(program.opened(), std::vector<std::string>{"https://docs.example.com/p/b"});
  EXPECT_EQ(program.navigations(), std::vector<std::string>{"https://wiki.example.com/"});
  handle_page_load(window, parse_url("https://wiki.example.com/"), PageLoadEvent::started, opening);
  handle_page_load(window, parse_url("https://wiki.example.com/"), PageLoadEvent::finished);
  EXPECT_EQ(program.opened().size(), 1u);
  EXPECT_EQ(program.navigations().size(), 1u);
}

// A signed-out workspace whose server redirects every page to its identity provider: the window
// goes back, the page redirects again, and so on.
TEST(PageLoadPolicy, AnOffSiteRedirectLoopOpensOneBrowserTab) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  const auto window = program.main();
  const auto page = parse_url("https://docs.example.com/p/a");
  const auto provider = parse_url("https://id.example.net/authorize?client=docs");
  // The first round loads the page, each later one the workspace, where the window went back.
  const platform::PageLoadDetails opening{unspent_press(), std::nullopt};
  for (int round = 0; round < 5; ++round) {
    handle_page_load(window, round == 0 ? page : parse_url(docs.origin), PageLoadEvent::started, opening);
    handle_page_load(window, provider, PageLoadEvent::redirected, opening);
  }
  EXPECT_EQ(program.opened(), std::vector<std::string>{provider.href()});
  const auto navigations = program.navigations();
  ASSERT_EQ(navigations.size(), 5u);
  EXPECT_EQ(navigations[0], "https://docs.example.com/") << "no page of the workspace was shown";
  for (std::size_t i = 1; i < navigations.size(); ++i) EXPECT_EQ(navigations[i], chooser);

  // A workspace page that loads and then leaves by itself opens nothing more; the next load that
  // a press of the user's started goes to the browser again.
  handle_page_load(window, page, PageLoadEvent::started, opening);
  handle_page_load(window, page, PageLoadEvent::committed);
  handle_page_load(window, page, PageLoadEvent::finished);
  handle_page_load(window, parse_url("https://elsewhere.example/"), PageLoadEvent::started, opening);
  EXPECT_EQ(program.opened().size(), 1u);
  EXPECT_EQ(program.navigations().back(), chooser);
  handle_page_load(window, parse_url("https://elsewhere.example/"), PageLoadEvent::started,
                   {unspent_press(2), std::nullopt});
  EXPECT_EQ(program.opened().size(), 2u);
  EXPECT_EQ(program.navigations().back(), page.href());
}

// Loads as the shell reports them, each with the user's press or without, and where they take the
// window: the browser gets one off-site address per press (and one before any), the window goes
// back to the last workspace page it showed, and when that leaves again by itself, to the front
// page, and then to the address form.
TEST(PageLoadPolicy, SequencesOfLoadsAndWhereTheyEnd) {
  using E = PageLoadEvent;
  struct Step {
    E event;
    const char* address;
    bool user = false;
  };
  constexpr char a[] = "https://docs.example.com/p/a";
  constexpr char go[] = "https://docs.example.com/go/x";
  constexpr char off[] = "https://files.example.net/x";
  constexpr char b[] = "https://docs.example.com/p/b";
  constexpr char front[] = "https://docs.example.com/";
  constexpr char off2[] = "https://elsewhere.example/2";
  constexpr bool user = true;
  // The page /p/a shown and loaded, as every case but the first starts.
  const std::vector<Step> shown = {{E::started, a}, {E::committed, a}, {E::finished, a}};
  const struct {
    const char* name;
    std::vector<Step> steps;  // after `shown`, unless the name starts with "nothing shown"
    std::vector<std::string> opened;
    std::vector<std::string> navigations;
  } cases[] = {
      {"nothing shown: a page redirected off-site, then the workspace too",
       {{E::started, go}, {E::redirected, off}, {E::started, "https://docs.example.com/"},
        {E::redirected, off}},
       {off},
       {"https://docs.example.com/", chooser}},
      {"a short link redirected off-site goes back to the page shown",
       {{E::started, go, user}, {E::redirected, off, user}, {E::started, a}, {E::committed, a},
        {E::finished, a}},
       {off},
       {a}},
      {"a short link redirected within the workspace and then off-site",
       {{E::started, go, user}, {E::redirected, "https://docs.example.com/go/y", user},
        {E::redirected, off, user}},
       {off},
       {a}},
      {"the page shown now redirects off-site too",
       {{E::started, go, user}, {E::redirected, off, user}, {E::started, a}, {E::redirected, off}},
       {off},
       {a, front}},
      {"the page shown leaves by script once loaded, round after round",
       {{E::started, off}, {E::started, a}, {E::committed, a}, {E::finished, a}, {E::started, off},
        {E::started, front}, {E::committed, front}, {E::finished, front}, {E::started, off}},
       {off},
       {a, front, chooser}},
      {"the page shown goes to its own address, which its server sends off-site",
       {{E::started, a}, {E::redirected, off}, {E::started, a}, {E::committed, a}, {E::finished, a},
        {E::started, a}, {E::redirected, off}, {E::started, front}, {E::committed, front},
        {E::finished, front}},
       {off},
       {a, front}},
      {"the page shown is the front page: leaving again goes to the address form",
       {{E::started, front, user}, {E::committed, front}, {E::finished, front}, {E::started, off},
        {E::started, front}, {E::committed, front}, {E::finished, front}, {E::started, off}},
       {off},
       {front, chooser}},
      {"a redirect goes on with the press its load started with",
       {{E::started, off, user}, {E::redirected, off2, user}},
       {off},
       {a, front}},
      {"a click on a workspace link lets its page hand off once",
       {{E::started, off}, {E::started, a}, {E::committed, a}, {E::finished, a},
        {E::started, b, user}, {E::committed, b}, {E::finished, b}, {E::started, off2},
        {E::started, b}, {E::committed, b}, {E::finished, b}, {E::started, off2}},
       {off, off2},
       {a, b, front}},
      {"after the window settled, a click hands off again",
       {{E::started, off}, {E::started, a}, {E::committed, a}, {E::finished, a}, {E::started, off},
        {E::started, front}, {E::committed, front}, {E::finished, front},
        {E::started, off2, user}},
       {off, off2},
       {a, front, front}},
      {"a second click while the way back loads",
       {{E::started, off, user}, {E::started, a}, {E::started, off2, user}, {E::started, a},
        {E::committed, a}, {E::finished, a}},
       {off, off2},
       {a, a}},
      {"a second click on the page shown again before it finished",
       {{E::started, off, user}, {E::started, a}, {E::committed, a}, {E::started, off2, user}},
       {off, off2},
       {a, a}},
      {"the page shown again sends the window off-site by itself",
       {{E::started, off, user}, {E::started, a}, {E::committed, a}, {E::started, off2}},
       {off},
       {a, front}},
      {"a second click after the way back failed",
       {{E::started, off, user}, {E::started, a}, {E::failed, a}, {E::started, off2, user}},
       {off, off2},
       {a, a}},
      {"a load of its own after the way back failed",
       {{E::started, off, user}, {E::started, a}, {E::failed, a}, {E::started, off2}},
       {off},
       {a, front}},
      {"an off-site page that failed is no way back",
       {{E::started, off, user}, {E::failed, off}, {E::started, a}, {E::redirected, off2}},
       {off},
       {a, front}},
      {"a redirected page that was shown is the way back",
       {{E::started, go, user}, {E::redirected, "https://docs.example.com/p/b", user},
        {E::committed, "https://docs.example.com/p/b"}, {E::finished, "https://docs.example.com/p/b"},
        {E::started, off, user}},
       {off},
       {"https://docs.example.com/p/b"}},
  };
  for (const auto& c : cases) {
    DesktopProgram program(Settings{docs.origin, {docs}});
    const auto window = program.main();
    std::vector<Step> steps;
    if (!std::string_view(c.name).starts_with("nothing shown")) steps = shown;
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    // Fed through a press ledger as the shell feeds it: the window opened at the program's
    // load, and a press of the user's comes before each load marked `user`.
    platform::PressLedger ledger;
    platform::record_program_load(ledger);
    for (const Step& step : steps) {
      platform::PageLoadDetails details;
      if (step.event == E::started) {
        if (step.user) platform::record_press(ledger);
        details = platform::load_started(ledger);
      } else if (step.event == E::redirected) {
        details = platform::load_redirected(ledger);
      }
      handle_page_load(window, parse_url(step.address), step.event, details);
    }
    EXPECT_EQ(program.opened(), c.opened) << c.name;
    EXPECT_EQ(program.navigations(), c.navigations) << c.name;
  }
}

TEST(PageLoadPolicy, TheOneTabRuleHoldsPerWindow) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  ASSERT_TRUE(build_window(program.app, "window-1", parse_url("https://docs.example.com/")).ok());
  const auto provider = parse_url("https://id.example.net/authorize");
  handle_page_load(program.main(), provider, PageLoadEvent::started, {unspent_press(), std::nullopt});
  handle_page_load(program.shell->memory_window("window-1"), provider, PageLoadEvent::started,
                   {unspent_press(), std::nullopt});
  EXPECT_EQ(program.opened().size(), 2u);
}

TEST(WorkspaceChooser, TheStartPageWithOnlyChooseAndNoFragment) {
  DesktopProgram program(Settings{docs.origin, {docs}});
  program.desktop->start_page.with(
      [](auto& page) { page = parse_url("app://localhost/index.html?address=x&page=y#top"); });
  ASSERT_TRUE(show_workspace_chooser(program.main(), platform::LoadBy::user).ok());
  EXPECT_EQ(program.navigations(), std::vector<std::string>{chooser});
}

TEST(WorkspaceChooser, SwitchWorkspaceCommand) {
  const struct {
    const char* name;
    bool start_page;
    bool navigation_fails;
    bool ok;
    std::vector<std::string> navigations;
  } cases[] = {
      {"shows the chooser", true, false, true, {chooser}},
      {"no start page: null and nothing", false, false, true, {}},
      {"navigation error", true, true, false, {}},
  };
  for (const auto& c : cases) {
    DesktopProgram program(Settings{docs.origin, {docs}}, c.start_page);
    if (c.navigation_fails) program.shell->fail("navigate", "main", "the view is gone");
    const auto answer = program.call("switch_workspace", "{}", docs.origin);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(json::write_compact(answer.value), c.ok ? "null" : "\"the view is gone\"") << c.name;
    EXPECT_EQ(program.navigations(), c.navigations) << c.name;
  }
}

}  // namespace
}  // namespace mivon
