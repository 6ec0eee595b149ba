// The link policies in real web views: a server that keeps redirecting a window off-site, and
// further windows that share the main window's web session.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "gtk/scheme_registration.h"
#include "gtk/test_hooks.h"
#include "integration/harness.h"
#include "links/deep_links.h"
#include "links/policies.h"
#include "state/desktop.h"
#include "windows/app_windows.h"

namespace mivon::integration {
namespace {

// Makes `origin` the current workspace for one test and puts the list back afterwards, since the
// other tests expect none.
class CurrentWorkspace {
 public:
  explicit CurrentWorkspace(const std::string& origin) : desktop_(the_app.state<Desktop>()) {
    saved_ = desktop_->settings.copy();
    desktop_->settings.with([&](Settings& settings) {
      settings.current = origin;
      settings.recent = {Workspace{origin, "Stand-in"}};
    });
    desktop_->start_page.with([](auto& page) { page = url::parse("app://localhost/index.html"); });
  }
  ~CurrentWorkspace() {
    desktop_->settings.with([&](Settings& settings) { settings = saved_; });
  }

 private:
  std::shared_ptr<Desktop> desktop_;
  Settings saved_;
};

Result<platform::Window> policy_window(const std::string& label, const url::Url& address) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.address = address;
  spec.title = label;
  spec.inner_size = {800, 600};
  spec.min_inner_size = {200, 200};
  spec.visible = true;
  spec.hooks = link_policy_hooks(the_app);
  return the_app->build_window(std::move(spec));
}

// How a workspace page of FramePages frames the third-party page.
struct Framing {
  bool no_referrer = false;     // the pages send no Referer, as a site's policy makes them
  bool on_key = false;          // the frame acts on a key pressed in it instead of a click
  bool in_shadow_tree = false;  // the frame lies inside a shadow tree of the workspace page's
  bool on_focus = false;        // the frame acts when its field takes the focus, not on a press in it
};

// A workspace page (on 127.0.0.1) and pages of another site (on localhost, another origin), each
// doing on a click what its query's `do` names. The workspace page may frame a third-party page
// over its top left corner, where the tests click; the rest of the workspace page is its own.
class FramePages {
 public:
  FramePages() {
    httplib::Server& server = loopback_.server();
    server.Get("/workspace.html", [this](const httplib::Request& req, httplib::Response& res) {
      // nr: the pages send no Referer, as a site's policy or a link's noreferrer makes them.
      const std::string no_referrer = req.has_param("nr") ? no_referrer_meta : "";
      std::string frame;
      if (req.has_param("frame")) {
        frame = "<iframe style=\"position:absolute;left:0;top:0;width:300px;height:200px;border:0\" "
                "src=\"" + elsewhere() + "/third-party.html?do=" +
                req.get_param_value("frame") + "&round=" + req.get_param_value("round") +
                (no_referrer.empty() ? "" : "&nr=1") + (req.has_param("key") ? "&on=key" : "") +
                (req.has_param("focus") ? "&on=focus" : "") + "\"></iframe>";
        // A field of the workspace page's own, before the frame: Tab goes from it into the frame.
        if (req.has_param("focus")) {
          frame = "<input id=field style=\"position:absolute;left:400px;top:0\">" + frame;
        }
        // shadow: the frame inside a shadow tree of the page's, where a search of the page's own
        // document does not find it; the tree's host covers the page, its own part too.
        if (req.has_param("shadow")) {
          frame = "<div id=host style=\"position:absolute;inset:0\"></div><script>host.attachShadow({mode: 'open'}).innerHTML = '" + frame +
                  "';</script>";
        }
      }
      res.set_content("<!doctype html><title>Workspace</title>" + no_referrer +
                          "<body style=\"margin:0;height:100vh\">" + std::string(reports_script) + frame +
                          actions_script,
                      "text/html");
    });
    server.Get("/third-party.html", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html>" + std::string(req.has_param("nr") ? no_referrer_meta : "") +
                      "<body style=\"margin:0;height:100vh;background:#fcc\">"
                      "<input id=field><iframe id=sub style=\"width:40px;height:40px\"></iframe>" +
                          std::string(actions_script) + "<script>parent.postMessage('ready', '*');</script>",
                      "text/html");
    });
    server.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Page</title><p>page", "text/html");
    });
    loopback_.start();
  }

  std::string workspace() const { return loopback_.origin(); }
  std::string elsewhere() const { return loopback_.localhost_origin(); }
  // The workspace page that does `own` on a click of its own and frames a third-party page that
  // does `frame` on a click in the frame.
  url::Url workspace_page(const std::string& own, const std::string& frame = "", int round = 0,
                          Framing framing = {}) const {
    std::string address = workspace() + "/workspace.html?do=" + own + "&round=" + std::to_string(round);
    if (!frame.empty()) address += "&frame=" + frame;
    if (framing.no_referrer) address += "&nr=1";
    if (framing.on_key) address += "&key=1";
    if (framing.in_shadow_tree) address += "&shadow=1";
    if (framing.on_focus) address += "&focus=1";
    return *url::parse(address);
  }

  // Where a click lands in the framed page, and where on the workspace page's own part.
  static constexpr int in_frame[2] = {100, 100};
  static constexpr int on_own_page[2] = {500, 300};

 private:
  static constexpr char no_referrer_meta[] = "<meta name=\"referrer\" content=\"no-referrer\">";
  static constexpr char reports_script[] =
      "<script>window.reports = []; addEventListener('message', (e) => reports.push(e.data));</script>";
  // `top` is the page itself on the workspace page, the workspace page from the framed one.
  static constexpr char actions_script[] = R"(<script>
const query = new URLSearchParams(location.search);
const round = query.get('round');
const workspace = 'http://127.0.0.1:' + location.port;
const elsewhere = 'http://localhost:' + location.port;
const page = (html) => URL.createObjectURL(new Blob([html], {type: 'text/html'}));
const actions = {
  none: () => {},
  race: () => {
    top.location = elsewhere + '/page.html?top=' + round;
    sub.src = workspace + '/page.html?sub=' + round;
  },
  'race-off-site': () => {
    top.location = elsewhere + '/page.html?top=' + round;
    sub.src = elsewhere + '/page.html?sub=' + round;
  },
  blob: () => { top.location = page('<title>Blob</title>made here'); },
  about: () => { top.location = 'about:blank'; },
  'open-twice': () => { open(workspace + '/page.html?window=1'); open(workspace + '/page.html?window=2'); },
  'open-40': () => { for (let i = 0; i < 40; i++) open(workspace + '/page.html?window=' + i); },
  // The focus goes to the workspace page before the frame asks, and the request names no page.
  'focus-open': () => { top.focus(); open(workspace + '/page.html?window=focus', '_blank', 'noreferrer'); },
  'open-noreferrer': () => { open(workspace + '/page.html?window=frame', '_blank', 'noreferrer'); },
  // Takes the click, and asks when a later press elsewhere takes the focus from the frame.
  'blur-open': () => {
    addEventListener('blur', () => open(workspace + '/page.html?window=blur', '_blank', 'noreferrer'), {once: true});
  },
  // Asks a moment later, when the user's next press may have come.
  'timer-open': () => {
    setTimeout(() => open(workspace + '/page.html?window=timer', '_blank', 'noreferrer'), 700);
  },
};
const on = query.get('on');
const acts = () => {
  actions[query.get('do')]();
  parent.postMessage('done', '*');
};
if (on === 'focus') {
  document.getElementById('field').addEventListener('focus', acts);
} else {
  document.addEventListener(on === 'key' ? 'keydown' : 'click', acts);
}
</script>)";

  testing::LoopbackServer loopback_;
};

// Clicks at `point` of the window's page, which first forgets what it was told so far and is
// marked, so that a page that replaces it shows.
void click(const platform::Window& window, const int (&point)[2]) {
  ASSERT_TRUE(run(window, "window.reports = []; window.clicked = true; return true;").ok());
  ASSERT_TRUE(platform::gtk::click(the_app, window->label(), point[0], point[1]).ok());
}

// Waits until the window shows `address` in a page loaded after the click.
::testing::AssertionResult back_at(const platform::Window& window, const url::Url& address) {
  if (wait_for(window, "!window.clicked && location.href === " + json::write_compact(address.href()) +
                           " && document.readyState === 'complete'")) {
    return ::testing::AssertionSuccess();
  }
  const auto where = window->url();
  return ::testing::AssertionFailure()
         << "the window did not go back to " << address.href() << "; it shows "
         << (where.ok() ? where->href() : where.error());
}

// Waits until the window's page is `address`, the same page the test marked.
::testing::AssertionResult stayed_on(const platform::Window& window, const url::Url& address) {
  if (wait_for(window, "window.clicked === true && location.href === " + json::write_compact(address.href()))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the window left " << address.href();
}

// A stand-in workspace whose every page sends the visitor to an identity provider on another
// origin (localhost, where the pages are 127.0.0.1). Going back to the workspace only redirects
// again, so the window must not keep going back: after one round it settles on the start page's
// address form, and the workspace sees no further request.
TEST(LinkPolicies, AnOffSiteRedirectLoopEndsOnTheStartPageAfterOneRound) {
  std::atomic<int> page_requests{0};
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string workspace = "http://127.0.0.1:" + std::to_string(port);
  const std::string provider = "http://localhost:" + std::to_string(port) + "/authorize";
  server.Get(R"(/|/p/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++page_requests;
    res.set_redirect(provider);
  });
  server.Get("/authorize", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Sign in</title>", "text/html");
  });
  server.set_keep_alive_max_count(1);
  std::thread serving([&] { server.listen_after_bind(); });

  {
    const CurrentWorkspace current(workspace);
    auto window = policy_window("redirect-loop", *url::parse(workspace + "/p/home"));
    ASSERT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_for(*window, "location.href === 'app://localhost/index.html?choose'"));
    // Time for any further round to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(page_requests.load(), 2) << "the first load and the one way back";
    const auto where = (*window)->url();
    ASSERT_TRUE(where.ok());
    EXPECT_EQ(where->href(), "app://localhost/index.html?choose");
    (void)(*window)->hide();
  }
  server.stop();
  serving.join();
}

// A stand-in workspace whose pages leave for an identity provider on another origin by themselves
// once they have loaded: /p/script by script, /p/own by going to its own address, which the
// server then redirects (a session that ran out while the page was open), and /p/front by script,
// after which the front page leaves in that window too. Otherwise the front page stays and has a
// link to another site over its top left corner, as /links.html has. A page that leaves again
// each time the window returns to it must not open a browser tab each time: with no press of the
// user's in between, only the first leaving is handed to the browser.
class LeavingPages {
 public:
  LeavingPages() {
    httplib::Server& server = loopback_.server();
    server.Get(R"(/p/(script|own|front))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      count(req.path);
      if (name == "own") {
        // The page's own visit (it names itself as the referrer) finds the session gone.
        if (req.get_header_value("Referer") == page(name).href()) {
          res.set_redirect(provider(name));
          return;
        }
        res.set_content(leaving_page + leaving_script("location.href"), "text/html");
        return;
      }
      // sessionStorage belongs to the window: the front page leaves only in this case's window.
      const std::string mark = name == "front" ? "sessionStorage.from = 'front';" : "";
      res.set_content(leaving_page + leaving_script(json::write_compact(provider(name)), mark),
                      "text/html");
    });
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.set_content(link_page() + leaving_script("'" + provider("") + "' + sessionStorage.from",
                                                   "", "sessionStorage.from"),
                      "text/html");
    });
    server.Get("/links.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(link_page(), "text/html");
    });
    server.Get("/authorize", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Sign in</title>", "text/html");
    });
    server.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Elsewhere</title>", "text/html");
    });
    server.set_keep_alive_max_count(1);
    loopback_.start();
  }

  std::string workspace() const { return loopback_.origin(); }
  std::string elsewhere() const { return loopback_.localhost_origin(); }
  url::Url page(const std::string& name) const { return *url::parse(workspace() + "/p/" + name); }
  url::Url front() const { return *url::parse(workspace() + "/"); }
  url::Url links() const { return *url::parse(workspace() + "/links.html"); }
  std::string provider(const std::string& from) const { return elsewhere() + "/authorize?from=" + from; }
  std::string link_target() const { return elsewhere() + "/page.html?clicked"; }
  int loads(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return loads_[path];
  }

  static constexpr int link[2] = {100, 100};

 private:
  void count(const std::string& path) {
    const std::lock_guard lock(mutex_);
    ++loads_[path];
  }
  static constexpr char leaving_page[] = "<!doctype html><title>Leaving</title>";
  // Runs `first`, and goes to `target` (a script expression) a moment after the page has loaded,
  // when `when` holds.
  static std::string leaving_script(const std::string& target, const std::string& first = "",
                                    const std::string& when = "true") {
    return "<script>" + first + "addEventListener('load', () => setTimeout(() => { if (" + when +
           ") location.href = " + target + "; }, 100));</script>";
  }
  std::string link_page() const {
    return "<!doctype html><title>Links</title><body style=\"margin:0\"><a style=\"position:absolute;"
           "display:block;left:0;top:0;width:300px;height:200px\" href=\"" + link_target() +
           "\">elsewhere</a>";
  }

  std::mutex mutex_;
  std::map<std::string, int> loads_;
  // Last, so that it stops serving before what its handlers use goes.
  testing::LoopbackServer loopback_;
};

// Each window may hand the provider to the browser once, then goes back to the page, and when the
// page leaves again without a press of the user's, to the workspace's front page, and when that
// leaves too, to the start page's address form. The user's next click on an off-site link goes to
// the browser as ever.
TEST(LinkPolicies, APageThatLeavesByItselfOpensOneBrowserTabAndTheWindowSettles) {
  LeavingPages pages;
  const CurrentWorkspace current(pages.workspace());
  const struct {
    const char* name;
    std::string ends_on;
  } cases[] = {
      {"script", pages.front().href()},
      {"own", pages.front().href()},
      {"front", "app://localhost/index.html?choose"},
  };
  const std::size_t before = browser_opened().size();
  const auto started = std::chrono::steady_clock::now();
  std::vector<platform::Window> windows;
  for (const auto& c : cases) {
    auto window = policy_window(std::string("leaving-") + c.name, pages.page(c.name));
    ASSERT_TRUE(window.ok()) << window.error();
    windows.push_back(*window);
  }
  // The windows run side by side, each round taking a little over the page's 100 ms. Once each
  // has reached its end, time for any further round to show, 7 s in all.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(wait_for(windows[i], "location.href === " + json::write_compact(cases[i].ends_on) +
                                         " && document.readyState === 'complete'"))
        << cases[i].name;
  }
  std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(
      std::chrono::seconds(2), started + std::chrono::seconds(7) - std::chrono::steady_clock::now()));
  const auto opened = browser_opened();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto handed = std::count(opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end(),
                                   pages.provider(c.name));
    EXPECT_GE(handed, 1);
    EXPECT_LE(handed, 2) << "browser tabs";
    EXPECT_LE(pages.loads(std::string("/p/") + c.name), 5);
    const auto where = windows[i]->url();
    ASSERT_TRUE(where.ok()) << where.error();
    EXPECT_EQ(where->href(), c.ends_on);
  }
  EXPECT_LE(pages.loads("/"), 3) << "the front page, once per window";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& window = windows[i];
    // The address form has no link to click: a page of the workspace that has one.
    url::Url clickable = pages.front();
    if (window->url().ok() && window->url()->href() != clickable.href()) {
      clickable = pages.links();
      open(window, clickable);
    }
    const std::size_t clicked_before = browser_opened().size();
    click(window, LeavingPages::link);
    // Every window's link has the same target, which an earlier window may have given already.
    for (int attempt = 0; attempt < 400 && browser_opened().size() == clicked_before; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto after = browser_opened();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(clicked_before), after.end()),
              std::vector<std::string>{pages.link_target()});
    // The browser alone loads the link's page; the window stays on the page it showed.
    EXPECT_TRUE(stayed_on(window, clickable));
    (void)window->hide();
  }
}

// A workspace page with links at fixed places: a short link that the server redirects to another
// site, and two links to pages of another site. The page's second load waits until the test lets
// it go on, so that the window can be clicked while it goes back.
class ShortLinkPages {
 public:
  ShortLinkPages() {
    server_.Get("/p/a", [this](const httplib::Request&, httplib::Response& res) {
      if (++page_loads_ == 2) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
      }
      const auto link = [](const std::string& href, int left, int top) {
        return "<a style=\"position:absolute;display:block;width:200px;height:150px;left:" +
               std::to_string(left) + "px;top:" + std::to_string(top) + "px\" href=\"" + href +
               "\">link</a>";
      };
      res.set_content("<!doctype html><title>A</title><body style=\"margin:0\">" +
                          link("/go/x", 0, 0) + link(elsewhere() + "/page.html?n=1", 300, 0) +
                          link(elsewhere() + "/page.html?n=2", 0, 300),
                      "text/html");
    });
    server_.Get("/go/x", [this](const httplib::Request&, httplib::Response& res) {
      ++short_link_loads_;
      res.set_redirect(elsewhere() + "/page.html?from=x");
    });
    server_.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Elsewhere</title>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ShortLinkPages() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string workspace() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string elsewhere() const { return "http://localhost:" + std::to_string(port_); }
  url::Url page() const { return *url::parse(workspace() + "/p/a"); }
  int page_loads() const { return page_loads_; }
  int short_link_loads() const { return short_link_loads_; }
  void release() {
    const std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

  static constexpr int short_link[2] = {100, 75};
  static constexpr int first_link[2] = {400, 75};
  static constexpr int second_link[2] = {100, 375};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> page_loads_{0};
  std::atomic<int> short_link_loads_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

std::ptrdiff_t times_opened(const std::string& address) {
  const auto opened = browser_opened();
  return std::count(opened.begin(), opened.end(), address);
}

// The window goes back to the page the user saw, not to the short link that the server sent
// elsewhere, which would only send it elsewhere again.
TEST(LinkPolicies, AShortLinkThatTheServerSendsToAnotherSiteGoesToTheBrowserOnce) {
  ShortLinkPages pages;
  pages.release();
  const CurrentWorkspace current(pages.workspace());
  auto window = policy_window("short-link", pages.page());
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for(*window, "location.href === " + json::write_compact(pages.page().href()) +
                                    " && document.readyState === 'complete'"));
  click(*window, ShortLinkPages::short_link);
  const std::string target = pages.elsewhere() + "/page.html?from=x";
  wait_for_browser(target);
  ASSERT_TRUE(back_at(*window, pages.page()));
  // Time for a further round to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(times_opened(target), 1);
  EXPECT_EQ(pages.short_link_loads(), 1);
  const auto where = (*window)->url();
  ASSERT_TRUE(where.ok());
  EXPECT_EQ(where->href(), pages.page().href());
  (void)(*window)->hide();
}

// While the window goes back to the page from a short link that its server sent to another site,
// the page it left still shows, and the user may click an off-site link there: that one goes to
// the browser too, before its request, which stops the way back as any click on a link stops the
// load before it; the window stays on that page.
TEST(LinkPolicies, ASecondOffSiteClickWhileTheWindowGoesBackGoesToTheBrowserToo) {
  ShortLinkPages pages;
  const CurrentWorkspace current(pages.workspace());
  auto window = policy_window("second-click", pages.page());
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for(*window, "location.href === " + json::write_compact(pages.page().href()) +
                                    " && document.readyState === 'complete'"));
  const std::string first = pages.elsewhere() + "/page.html?from=x";
  const std::string second = pages.elsewhere() + "/page.html?n=2";
  click(*window, ShortLinkPages::short_link);
  wait_for_browser(first);
  for (int attempt = 0; attempt < 400 && pages.page_loads() < 2; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(pages.page_loads(), 2) << "the window did not go back";
  click(*window, ShortLinkPages::second_link);
  wait_for_browser(second);
  pages.release();
  EXPECT_TRUE(stayed_on(*window, pages.page()));
  EXPECT_EQ(times_opened(first), 1);
  EXPECT_EQ(times_opened(second), 1);
  (void)(*window)->hide();
}

// A frame from another site sets the top's address to its own page and at once sends a frame of
// its own to a workspace page (or to another off-site page). The window must judge the address of
// its own page, not the last address any frame asked for.
TEST(LinkPolicies, AThirdPartyFramesRaceLeavesTheWindowOnTheWorkspaceAndTheTopsAddressToTheBrowser) {
  FramePages pages;
  const CurrentWorkspace current(pages.workspace());
  auto window = policy_window("frame-race", pages.workspace_page("none"));
  ASSERT_TRUE(window.ok()) << window.error();
  const struct {
    const char* frame;
    int rounds;
  } cases[] = {{"race", 10}, {"race-off-site", 2}};
  const std::size_t before = browser_opened().size();
  std::vector<std::string> tops;
  int round = 0;
  for (const auto& c : cases) {
    for (int n = 0; n < c.rounds; ++n, ++round) {
      const url::Url page = pages.workspace_page("none", c.frame, round);
      open(*window, page);
      ASSERT_TRUE(wait_for(*window, "reports.includes('ready')"));
      click(*window, FramePages::in_frame);
      const std::string top = pages.elsewhere() + "/page.html?top=" + std::to_string(round);
      tops.push_back(top);
      const auto opened = wait_for_browser(top);
      EXPECT_NE(std::find(opened.begin(), opened.end(), top), opened.end())
          << c.frame << " round " << n << ": the browser was not given the top's address";
      ASSERT_TRUE(back_at(*window, page)) << c.frame << " round " << n;
    }
  }
  const auto opened = browser_opened();
  EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end()),
            tops);
  (void)(*window)->hide();
}

// A page that its address gives no site of its own (blob:, about:) is judged by the page that
// made it: one made by a third-party frame sends the window back and nothing to the browser,
// one the workspace made stays.
TEST(LinkPolicies, PagesWithoutASiteOfTheirOwnStayOnlyWhenTheWorkspaceMadeThem) {
  FramePages pages;
  const CurrentWorkspace current(pages.workspace());
  const struct {
    const char* name;
    const char* own;
    const char* frame;
    const int (&point)[2];
    const char* stays_as;  // the scheme of the page that stays, or null: the window goes back
  } cases[] = {
      {"a third-party frame's blob", "none", "blob", FramePages::in_frame, nullptr},
      {"about:blank from a third-party frame", "none", "about", FramePages::in_frame, nullptr},
      {"the workspace's blob", "blob", "", FramePages::on_own_page, "blob:"},
      {"about:blank from the workspace", "about", "", FramePages::on_own_page, "about:"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const url::Url page = pages.workspace_page(c.own, c.frame);
    auto window = policy_window("made-by-" + std::to_string(index++), page);
    ASSERT_TRUE(window.ok()) << window.error();
    ASSERT_TRUE(wait_for(*window, "location.href === " + json::write_compact(page.href()) +
                                      " && document.readyState === 'complete'" +
                                      (*c.frame != 0 ? " && reports.includes('ready')" : "")))
        << c.name;
    const std::size_t before = browser_opened().size();
    click(*window, c.point);
    if (c.stays_as != nullptr) {
      ASSERT_TRUE(wait_for(*window, "location.protocol === '" + std::string(c.stays_as) +
                                        "' && document.readyState === 'complete'"))
          << c.name << ": the window shows " << [&] {
               const auto where = (*window)->url();
               return where.ok() ? where->href() : where.error();
             }();
      // Whatever the shell learns of the new page comes back before this script's answer.
      ASSERT_TRUE(run(*window, "return true;").ok());
      const auto where = (*window)->url();
      ASSERT_TRUE(where.ok()) << c.name;
      EXPECT_EQ(where->protocol(), c.stays_as) << c.name << " was sent away to " << where->href();
    } else {
      EXPECT_TRUE(back_at(*window, page)) << c.name;
    }
    EXPECT_EQ(browser_opened().size(), before) << c.name;
    (void)(*window)->hide();
  }
}

// One press in a frame from another site opens no workspace window, however the frame asks: 40
// requests on one click (with a Referer, and without one as the pages' policy leaves it out), or
// one request without a Referer after moving the focus to the workspace page (on a click, on a key
// pressed in the frame, on a click in a frame inside a shadow tree, and on a click in a page
// zoomed in, where the frame's part of the view is larger than the frame's own size). Nor do the
// user's later presses in the workspace page open the frame's windows: Tab from the workspace's
// field into the frame's, whose focus handler asks; the frame's blur handler, armed by a click of
// its own, when the next click lands in the workspace page; the frame's timer that asks just after
// that click. A click on the workspace's own page that asks for two opens one, and the next click
// one more; a page that sends no Referer names no asking page and opens none, since its press
// landed on no link it would open.
TEST(LinkPolicies, OnlyTheWorkspacesOwnPagesOpenWindowsAndOnePerClick) {
  FramePages pages;
  const CurrentWorkspace current(pages.workspace());
  const auto desktop = the_app.state<Desktop>();
  // At twice the size, the frame (300 by 200) covers the view's top left 600 by 400; the click in
  // it lies outside the frame's own size, the click beside it inside.
  static constexpr int in_zoomed_frame[2] = {500, 300};
  static constexpr int beside_zoomed_frame[2] = {700, 500};
  const struct {
    const char* name;
    const char* frame;
    Framing framing;
    double zoom;
    const int (&in_frame)[2];
    const int (&on_own_page)[2];
    std::uint64_t own_windows = 1;  // per click on the workspace's own page
  } cases[] = {
      {"40 requests with a Referer", "open-40", {}, 1, FramePages::in_frame, FramePages::on_own_page},
      {"40 requests without a Referer", "open-40", {.no_referrer = true}, 1, FramePages::in_frame,
       FramePages::on_own_page, 0},
      {"the focus moved to the workspace page on a click", "focus-open", {}, 1, FramePages::in_frame,
       FramePages::on_own_page},
      {"the focus moved to the workspace page on a key", "focus-open", {.on_key = true}, 1,
       FramePages::in_frame, FramePages::on_own_page},
      {"the focus moved on a click in a shadow tree", "focus-open", {.in_shadow_tree = true}, 1,
       FramePages::in_frame, FramePages::on_own_page},
      {"the focus moved on a click in a zoomed page", "focus-open", {}, 2, in_zoomed_frame,
       beside_zoomed_frame},
      {"Tab into the frame's field", "open-noreferrer", {.on_focus = true}, 1, FramePages::in_frame,
       FramePages::on_own_page},
      {"the frame's blur handler", "blur-open", {}, 1, FramePages::in_frame, FramePages::on_own_page},
      {"the frame's timer", "timer-open", {}, 1, FramePages::in_frame, FramePages::on_own_page},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = policy_window("new-windows-" + std::to_string(index++),
                                pages.workspace_page("open-twice", c.frame, 0, c.framing));
    ASSERT_TRUE(window.ok()) << window.error();
    ASSERT_TRUE(wait_for(*window, "reports.includes('ready')"));
    ASSERT_TRUE((*window)->set_zoom(c.zoom).ok());
    ASSERT_TRUE(wait_for(*window, "innerWidth === " + std::to_string(static_cast<int>(800 / c.zoom))));
    const std::uint64_t first = desktop->window_counter.load();

    // window.open answers only once the shell has heard the request, so every request has been
    // decided when the page says it is done.
    if (c.framing.on_focus) {
      ASSERT_TRUE(run(*window, "window.reports = []; document.getElementById('field').focus(); return true;").ok());
      ASSERT_TRUE(platform::gtk::press_keys(the_app, (*window)->label(), "Tab").ok());
    } else {
      click(*window, c.in_frame);
    }
    if (c.framing.on_key) {
      // The click put the keyboard focus in the frame, where the key goes.
      ASSERT_TRUE(wait_for(*window, "document.activeElement.localName === 'iframe'"));
      ASSERT_TRUE(platform::gtk::press_keys(the_app, (*window)->label(), "F2").ok());
    }
    ASSERT_TRUE(wait_for(*window, "reports.includes('done')"));
    ASSERT_TRUE(run(*window, "return true;").ok());
    EXPECT_EQ(desktop->window_counter.load(), first) << "windows opened for a third-party frame";

    for (std::uint64_t clicks = 1; clicks <= 2; ++clicks) {
      click(*window, c.on_own_page);
      ASSERT_TRUE(wait_for(*window, "reports.includes('done')"));
      for (int attempt = 0; attempt < 400 && desktop->window_counter.load() < first + clicks * c.own_windows;
           ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      ASSERT_TRUE(run(*window, "return true;").ok());
      EXPECT_EQ(desktop->window_counter.load(), first + clicks * c.own_windows) << "after click " << clicks;
    }
    // Time for the frame's timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(desktop->window_counter.load(), first + 2 * c.own_windows);
    for (std::uint64_t n = first + 1; n <= desktop->window_counter.load(); ++n) {
      const std::string label = "window-" + std::to_string(n);
      for (int attempt = 0; attempt < 400 && !the_app->window(label); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (const auto opened = the_app->window(label)) {
        const auto where = opened->url();
        EXPECT_TRUE(where.ok() && where->href() == pages.workspace() + "/page.html?window=1")
            << "a window opened at " << (where.ok() ? where->href() : where.error());
        (void)opened->hide();
      }
    }
    (void)(*window)->hide();
  }
}

// A workspace page (on 127.0.0.1) with a link and a form that lead to another site (on
// localhost, another origin), a workspace page whose server sends it to the other site's sign-in,
// and a workspace page with a link that opens in a new window. The server counts what each site
// is asked for, so that a test can tell what the program requested of the other site.
class OffSitePages {
 public:
  OffSitePages() {
    httplib::Server& server = loopback_.server();
    server.Get("/p/links", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(
          "<!doctype html><title>Links</title><body style=\"margin:0\">"
          "<a id=off style=\"position:absolute;display:block;left:0;top:0;width:300px;height:200px\" "
          "href=\"" + elsewhere() + "/o/reset?token=once\">reset your password</a>"
          "<form method=post action=\"" + elsewhere() + "/o/form\">"
          "<input type=hidden name=a value=1><button style=\"position:absolute;left:0;top:300px;"
          "width:300px;height:100px\">send</button></form>",
          "text/html");
    });
    server.Get("/p/new-window", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(
          "<!doctype html><title>New window</title><body style=\"margin:0\">"
          "<a style=\"position:absolute;display:block;left:0;top:0;width:300px;height:200px\" "
          "target=_blank rel=noreferrer href=\"/p/opened\">open</a>",
          "text/html");
    });
    // Asks for a window at every key press that reaches it, repeats of a held key included.
    server.Get("/p/keys", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(
          "<!doctype html><title>Keys</title><script>window.presses = 0;"
          "addEventListener('keydown', () => { ++window.presses; open('/p/opened?key'); });</script>",
          "text/html");
    });
    server.Get("/p/opened", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content("<!doctype html><title>Opened</title>", "text/html");
    });
    // A session that ran out: the server sends every visit to the identity provider.
    server.Get("/p/expired", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_redirect(elsewhere() + "/o/authorize?from=expired");
    });
    server.Get(R"(/o/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content("<!doctype html><title>Elsewhere</title>", "text/html");
    });
    server.Post(R"(/o/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content("<!doctype html><title>Elsewhere</title>", "text/html");
    });
    server.set_keep_alive_max_count(1);
    loopback_.start();
  }

  std::string workspace() const { return loopback_.origin(); }
  std::string elsewhere() const { return loopback_.localhost_origin(); }
  url::Url page(const std::string& name) const { return *url::parse(workspace() + "/p/" + name); }
  // What the other site was asked for so far, by method and path.
  std::vector<std::string> other_site_requests() {
    const std::lock_guard lock(mutex_);
    return other_site_;
  }
  int loads(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return loads_[path];
  }

  static constexpr int link[2] = {100, 100};
  static constexpr int button[2] = {100, 350};

 private:
  void count(const httplib::Request& req) {
    const std::lock_guard lock(mutex_);
    ++loads_[req.path];
    if (req.path.starts_with("/o/")) other_site_.push_back(req.method + " " + req.path);
  }

  std::mutex mutex_;
  std::map<std::string, int> loads_;
  std::vector<std::string> other_site_;
  testing::LoopbackServer loopback_;
};

// The user's click on a link to another site, Enter on it, and a click that posts a form there:
// the browser gets the address once and the program sends the other site nothing (a one-time link
// stays unused for the browser), and the window stays on the page it showed.
TEST(LinkPolicies, APressedLinkToAnotherSiteGoesOnlyToTheBrowser) {
  OffSitePages pages;
  const CurrentWorkspace current(pages.workspace());
  auto window = policy_window("pressed-link", pages.page("links"));
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for(*window, "document.readyState === 'complete' && !!document.getElementById('off')"));
  const std::string reset = pages.elsewhere() + "/o/reset?token=once";
  const std::string form = pages.elsewhere() + "/o/form";
  const struct {
    const char* name;
    std::string handed;
    std::function<void()> press;
  } cases[] = {
      {"a click", reset, [&] { click(*window, OffSitePages::link); }},
      {"Enter on the focused link", reset,
       [&] {
         ASSERT_TRUE(run(*window, "document.getElementById('off').focus(); window.clicked = true; return true;").ok());
         ASSERT_TRUE(platform::gtk::press_keys(the_app, (*window)->label(), "Enter").ok());
       }},
      {"a click that posts a form", form, [&] { click(*window, OffSitePages::button); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = times_opened(c.handed);
    c.press();
    for (int attempt = 0; attempt < 400 && times_opened(c.handed) == before; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(stayed_on(*window, pages.page("links")));
    // Time for a request that would still come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(times_opened(c.handed), before + 1);
    EXPECT_EQ(pages.other_site_requests(), std::vector<std::string>{});
  }
  EXPECT_EQ(pages.loads("/p/links"), 1) << "the window never moved";
  (void)(*window)->hide();
}

// After a hand-off, a page that the program opens on the user's behalf (the way a link of its own
// scheme does in a window on that workspace) and whose server sends it to the identity provider:
// the provider goes to the browser, once, and the program asks it for nothing.
TEST(LinkPolicies, ALoadForTheUserAfterAHandOffHandsTheProviderOnBeforeItsRequest) {
  OffSitePages pages;
  const CurrentWorkspace current(pages.workspace());
  auto window = policy_window("provider", pages.page("links"));
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for(*window, "document.readyState === 'complete' && !!document.getElementById('off')"));
  const std::string reset = pages.elsewhere() + "/o/reset?token=once";
  click(*window, OffSitePages::link);
  wait_for_browser(reset);

  const std::string provider = pages.elsewhere() + "/o/authorize?from=expired";
  ASSERT_TRUE((*window)->eval(open_page_script(pages.page("expired").href()), platform::LoadBy::user).ok());
  wait_for_browser(provider);
  // The window goes back to the page it showed.
  ASSERT_TRUE(back_at(*window, pages.page("links")));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(times_opened(provider), 1);
  EXPECT_EQ(times_opened(reset), 1);
  EXPECT_EQ(pages.loads("/p/expired"), 1);
  EXPECT_EQ(pages.other_site_requests(), std::vector<std::string>{});
  (void)(*window)->hide();
}

// Hides the further windows numbered after `first` once each has shown up.
void hide_windows_after(std::uint64_t first) {
  const auto desktop = the_app.state<Desktop>();
  for (std::uint64_t n = first + 1; n <= desktop->window_counter.load(); ++n) {
    const std::string label = "window-" + std::to_string(n);
    for (int attempt = 0; attempt < 400 && !the_app->window(label); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (const auto opened = the_app->window(label)) (void)opened->hide();
  }
}

// A tap on a touchscreen is a press: a workspace link meant for a new window opens one.
TEST(LinkPolicies, ATapOnAWorkspaceLinkForANewWindowOpensOne) {
  OffSitePages pages;
  const CurrentWorkspace current(pages.workspace());
  const auto desktop = the_app.state<Desktop>();
  auto window = policy_window("tap", pages.page("new-window"));
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for(*window, "document.readyState === 'complete' && document.title === 'New window'"));
  const std::uint64_t first = desktop->window_counter.load();
  ASSERT_TRUE(platform::gtk::tap(the_app, (*window)->label(), 100, 100).ok());
  for (int attempt = 0; attempt < 400 && pages.loads("/p/opened") == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(desktop->window_counter.load(), first + 1);
  EXPECT_EQ(pages.loads("/p/opened"), 1);
  hide_windows_after(first);
  (void)(*window)->hide();
}

// A key held down reaches the page at every repeat, but the user pressed it once: one window.
TEST(LinkPolicies, AHeldKeyIsOnePress) {
  OffSitePages pages;
  const CurrentWorkspace current(pages.workspace());
  const auto desktop = the_app.state<Desktop>();
  auto window = policy_window("held-key", pages.page("keys"));
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for(*window, "document.readyState === 'complete' && document.title === 'Keys'"));
  const std::uint64_t first = desktop->window_counter.load();
  ASSERT_TRUE(platform::gtk::hold_key(the_app, (*window)->label(), "Down", 5).ok());
  ASSERT_TRUE(wait_for(*window, "window.presses === 6"));
  // Every request has been decided once the page has its answers; time for windows to show.
  ASSERT_TRUE(run(*window, "return true;").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(desktop->window_counter.load(), first + 1);
  // Released, the key is a press again.
  ASSERT_TRUE(platform::gtk::hold_key(the_app, (*window)->label(), "Down", 0).ok());
  ASSERT_TRUE(wait_for(*window, "window.presses === 7"));
  ASSERT_TRUE(run(*window, "return true;").ok());
  for (int attempt = 0; attempt < 400 && desktop->window_counter.load() < first + 2; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(desktop->window_counter.load(), first + 2);
  hide_windows_after(first);
  (void)(*window)->hide();
}

TEST(LinkPolicies, FurtherWindowsShareTheMainWindowsWebSession) {
  PageServer server;
  // The further window's page is then a workspace page, which the policies let it keep.
  const CurrentWorkspace current(server.origin());
  const platform::Window main = get_main_window(the_app);
  open(main, server.page("/blank.html"));
  ASSERT_TRUE(run(main, "document.cookie = 'session=signed-in; path=/';"
                        "localStorage.setItem('who', 'me'); return true;").ok());

  auto further = policy_window("window-session", server.page("/blank.html"));
  ASSERT_TRUE(further.ok()) << further.error();
  ASSERT_TRUE(wait_for(*further, "document.readyState === 'complete' && location.protocol === 'http:'"));
  const auto seen = run(*further, "return [document.cookie, localStorage.getItem('who')];");
  ASSERT_TRUE(seen.ok()) << seen.error();
  EXPECT_EQ(*seen, json::Value({"session=signed-in", "me"}));
  (void)(*further)->hide();
}

// The run's XDG folders are scratch ones (run_with_display.sh): the test installs a .desktop file
// there as `cmake --install` would into ~/.local.
TEST(LinkPolicies, TheInstalledProgramBecomesTheSchemesHandlerUnlessOneIsChosen) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data != nullptr && config != nullptr);
  const std::string id = "app.mivon.linktest";
  const auto applications = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(applications);
  // The desktop learns of a new .desktop file through a file monitor, so the claim is retried
  // until it has. No MimeType line: a file that declares the scheme would be offered as its
  // handler by itself once seen, and the claim would rightly find nothing to do.
  std::ofstream(applications / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Link test\nExec=/bin/true %u\n";

  std::optional<Result<bool>> first;
  std::optional<Result<bool>> second;
  for (int attempt = 0; attempt < 100 && !(first && first->ok() && **first); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    the_app->main_thread().run_and_wait(
        [&] { first = platform::gtk::claim_scheme_handler(id, "mivonlinktest"); });
  }
  the_app->main_thread().run_and_wait(
      [&] { second = platform::gtk::claim_scheme_handler(id, "mivonlinktest"); });
  ASSERT_TRUE(first && first->ok()) << (first ? first->error() : "");
  EXPECT_TRUE(**first);
  ASSERT_TRUE(second && second->ok());
  EXPECT_FALSE(**second) << "a handler already chosen is left alone";
  std::stringstream list;
  list << std::ifstream(std::filesystem::path(config) / "mimeapps.list").rdbuf();
  EXPECT_NE(list.str().find("x-scheme-handler/mivonlinktest=" + id + ".desktop"), std::string::npos)
      << list.str();
}

}  // namespace
}  // namespace mivon::integration
