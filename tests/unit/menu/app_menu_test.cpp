/*
 * Exercises the application menu against an in-memory shell. The fixture registers Desktop state
 * with one current workspace and builds two windows: main on a local page and window-9 on a
 * workspace page. Each test then either builds menu items or dispatches menu events. It reads back
 * what the fake windows recorded (scripts run, reloads, zoom, navigations) and what URLs went to
 * the opener. An action lands on the window the event names, else on the focused window, else on
 * main even while it is hidden; a named window that has closed gets nothing.
 */
#include <gtest/gtest.h>

#include "menu/app_menu.h"
#include "state/desktop.h"
#include "support/memory_shell.h"
#include "windows/app_windows.h"

namespace mivon {
namespace {

using platform::MenuItem;
using platform::StandardItem;
using testing::MemoryShell;

constexpr char workspace[] = "https://docs.example.com";

// The workspace is both the current one and the only known one, named "Docs"; tests that need no
// current workspace pass an empty Settings instead.
Settings with_current_workspace() {
  return Settings{workspace, {Workspace{workspace, "Docs"}}};
}

class AppMenu : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside this void helper returns only from the helper, so a failed window build
  // still lets the calling test run on and fail later.
  void start(Settings settings = with_current_workspace()) {
    app.manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", std::move(settings)));
    ASSERT_TRUE(build_window(app, "main", platform::LocalPath{"index.html"}).ok());
    ASSERT_TRUE(build_window(app, "window-9", *url::parse("https://docs.example.com/p/x")).ok());
  }

  void show(const std::string& label, const char* address) {
    // Sets the URL a fake window reports, as if it had navigated there; open-in-browser reads this
    // URL.
    shell->memory_window(label)->change([&](auto& state) { state.url = *url::parse(address); });
  }

  void choose(const std::string& id) {
    handle_menu_event(app, platform::MenuEvent{id, std::nullopt});
    // Waiting for the virtual runtime to go idle lets any work the action queued finish before the
    // next assertion looks at window state.
    shell->virtual_runtime().wait_idle();
  }

  // shell is declared before app, so it is constructed first and app can be taken from it.
  std::shared_ptr<MemoryShell> shell = MemoryShell::create();
  platform::App app = shell->app();
};

// What a menu item looks like in a readable line: standard items by name, custom ones by id, text
// and shortcuts.
std::string describe(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::separator:
      return "---";
    case MenuItem::Kind::standard:
      // Standard items print as their enum's number, so reordering StandardItem changes these
      // lines.
      return "standard " + std::to_string(static_cast<int>(item.standard));
    case MenuItem::Kind::submenu:
      return "submenu " + item.text;
    case MenuItem::Kind::custom: {
      std::string line = item.id + " \"" + item.text + "\"";
      for (const auto& a : item.accelerators) {
        // Modifiers print as C for control, S for super, s for shift and A for alt, then the key;
        // control with R gives " C+R".
        line += std::string(" ") + (a.control ? "C" : "") + (a.super ? "S" : "") + (a.shift ? "s" : "") +
                (a.alt ? "A" : "") + "+" + a.key;
      }
      return line + (item.enabled ? "" : " disabled");
    }
  }
  // Reached only for a kind value outside the four cases above.
  return {};
}

// The one About item carries the product's name and the build's configured version and website.
TEST_F(AppMenu, AboutCarriesTheConfiguredVersionAndWebsite) {
  // The configuration changes after the windows exist but before build_app_menu runs, so the About
  // data must be read at build time.
  start();
  shell->configuration().version = "9.8.7";
  shell->configuration().about_website = "https://mivon.example.com/";
  shell->configuration().about_website_label = "mivon.example.com";
  const auto menu = build_app_menu(app);
  ASSERT_TRUE(menu.ok()) << menu.error();

  std::vector<platform::AboutInfo> found;
  // Only items one level down, inside each top-level submenu, are searched, and exactly one About
  // item must turn up there.
  for (const MenuItem& submenu : menu->items) {
    for (const MenuItem& item : submenu.items) {
      if (item.kind == MenuItem::Kind::standard && item.standard == StandardItem::about) {
        ASSERT_TRUE(item.about.has_value());
        found.push_back(*item.about);
      }
    }
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Mivon");
  EXPECT_EQ(found[0].version, "9.8.7");
  EXPECT_EQ(found[0].website, "https://mivon.example.com/");
  EXPECT_EQ(found[0].website_label, "mivon.example.com");
}

TEST_F(AppMenu, AnAcceleratorThatDoesNotParseLeavesTheItemWithoutOne) {
  start();
  // An accelerator that fails to parse still yields the item, just without a shortcut; an empty
  // id, by contrast, fails the whole build.
  const auto item = build_menu_item(app, "reload", "Reload", "CmdOrCtrl+Nonsense");
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(describe(*item), "reload \"Reload\"");
  EXPECT_FALSE(build_menu_item(app, "", "Reload", "CmdOrCtrl+R").ok());
}

TEST_F(AppMenu, NewWindowOpensTheCurrentWorkspaceEvenWithNothingFocused) {
  start();
  shell->focus(std::nullopt);
  choose("new-window");
  // window-9 is taken, so the new window is labelled window-1, and it opens the workspace root,
  // whose parsed form ends in a slash.
  const auto window = shell->memory_window("window-1");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->spec().address, platform::WindowAddress(*url::parse("https://docs.example.com/")));
}

TEST_F(AppMenu, NewWindowWithoutACurrentWorkspaceDoesNothing) {
  start(Settings{});
  choose("new-window");
  // No build beyond the fixture's two windows means the item did nothing.
  EXPECT_EQ(shell->window_builds(), (std::vector<std::string>{"main", "window-9"}));
}

TEST_F(AppMenu, ItemsActOnTheFocusedWindow) {
  start();
  show("window-9", "https://docs.example.com/p/x");
  shell->focus("window-9");
  // back and forward reach the page as history scripts, while reload is only counted; zoom-in runs
  // twice.
  for (const char* id : {"back", "forward", "reload", "zoom-in", "zoom-in", "open-in-browser"}) choose(id);
  const auto state = shell->memory_window("window-9")->state();
  EXPECT_EQ(state.scripts, (std::vector<std::string>{"history.back()", "history.forward()"}));
  EXPECT_EQ(state.reloads, 1);
  // Loads the menu starts are the user's: each may hand a page on to the browser.
  EXPECT_EQ(state.for_user, (std::vector<std::string>{"history.back()", "history.forward()", "reload"}));
  // 1.2000000000000002 is what two additions of 0.1 to 1.0 give in double arithmetic, so the exact
  // comparison holds.
  EXPECT_EQ(state.zoom, 1.2000000000000002);
  EXPECT_EQ(shell->memory_opener().opened(), (std::vector<std::string>{"https://docs.example.com/p/x"}));
  const auto main = shell->memory_window("main")->state();
  EXPECT_TRUE(main.scripts.empty());
  EXPECT_EQ(main.reloads, 0);
  // The unfocused main window must be untouched.
  EXPECT_EQ(main.zoom, 1.0);
}

// The mouse's buttons and wheel act on the window under the pointer, focused or not; a window
// closed meanwhile gets nothing, and nothing else gets it instead.
TEST_F(AppMenu, ItemsAPointerChoseActOnItsWindow) {
  start();
  shell->focus("main");
  for (const char* id : {"back", "zoom-in"}) {
    // The event's second field names the window under the pointer, and it wins over focus being on
    // main.
    handle_menu_event(app, platform::MenuEvent{id, "window-9"});
  }
  EXPECT_EQ(shell->memory_window("window-9")->state().scripts, (std::vector<std::string>{"history.back()"}));
  EXPECT_EQ(shell->memory_window("window-9")->state().zoom, 1.1);
  shell->close("window-9");
  // window-9 is gone, so this event must not fall back to the focused main window.
  handle_menu_event(app, platform::MenuEvent{"reload", "window-9"});
  EXPECT_EQ(shell->memory_window("main")->state().reloads, 0);
  EXPECT_TRUE(shell->memory_window("main")->state().scripts.empty());
}

TEST_F(AppMenu, WithNothingFocusedItemsActOnTheHiddenMainWindow) {
  start();
  shell->focus(std::nullopt);
  ASSERT_FALSE(shell->memory_window("main")->state().visible);
  // Zoom trace: 1.0 to 0.9 to 0.8, actual-size back to 1.0, then 0.9.
  for (const char* id : {"back", "reload", "zoom-out", "zoom-out", "actual-size", "zoom-out"}) choose(id);
  const auto state = shell->memory_window("main")->state();
  EXPECT_EQ(state.scripts, (std::vector<std::string>{"history.back()"}));
  EXPECT_EQ(state.reloads, 1);
  EXPECT_EQ(state.zoom, 0.9);
  EXPECT_EQ(shell->memory_window("window-9")->state().zoom, 1.0);
}

TEST_F(AppMenu, OpenInBrowserOnlyForPagesOfTheCurrentWorkspace) {
  start();
  shell->focus("main");
  // Each address differs from the workspace in scheme, host or port, so none is opened.
  const char* not_opened[] = {"app://localhost/index.html", "https://elsewhere.example.com/p/x",
                              "http://docs.example.com/p/x", "https://docs.example.com:8443/p/x"};
  for (const char* address : not_opened) {
    show("main", address);
    choose("open-in-browser");
  }
  shell->memory_window("main")->change([](auto& state) { state.url.reset(); });  // no URL to read
  choose("open-in-browser");
  EXPECT_TRUE(shell->memory_opener().opened().empty());
}

TEST_F(AppMenu, SwitchWorkspaceShowsTheChooserInTheTargetWindow) {
  start();
  app.state<Desktop>()->start_page.with([](auto& page) { page = *url::parse("app://localhost/index.html"); });
  shell->focus("window-9");
  choose("switch-workspace");
  // The start page gains a choose query and is loaded only in the focused window.
  EXPECT_EQ(shell->memory_window("window-9")->state().navigations,
            (std::vector<url::Url>{*url::parse("app://localhost/index.html?choose")}));
  EXPECT_TRUE(shell->memory_window("main")->state().navigations.empty());
}

TEST_F(AppMenu, WithoutAnyWindowOrForAnUnknownIdNothingHappens) {
  start();
  shell->focus("main");
  choose("no-such-item");
  EXPECT_TRUE(shell->memory_window("main")->state().scripts.empty());
  shell->close("window-9");
  // A second shell with Desktop state but no windows: reload has nowhere to go and must not create
  // a window.
  auto empty = MemoryShell::create();
  empty->app().manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", with_current_workspace()));
  handle_menu_event(empty->app(), platform::MenuEvent{"reload", std::nullopt});
  EXPECT_TRUE(empty->windows().empty());
}

TEST_F(AppMenu, FailuresOfTheWebViewAreDropped) {
  start();
  shell->focus("main");
  // fail makes the fake web view's set_zoom and eval fail for main, and the menu actions must
  // still return normally.
  shell->fail("set_zoom", "main");
  shell->fail("eval", "main");
  choose("zoom-in");
  choose("back");
  // The factor was stored although the web view refused it.
  EXPECT_EQ(app.state<Desktop>()->zoom_levels.copy().at("main"), 1.1);
}

}  // namespace
}  // namespace mivon
