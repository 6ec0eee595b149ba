#include "links/policies.h"

#include "workspace/link_kinds.h"
#include "state/desktop.h"
#include "windows/app_windows.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

constexpr char local_scheme[] = "app";

bool is_web_page(const url::Url& address) {
  return address.scheme == "http" || address.scheme == "https";
}

// Pages that some other page makes, whose address names no site of their own.
bool is_made_page(const url::Url& address) {
  return address.scheme == "blob" || address.scheme == "about" || address.scheme == "data";
}

// The page that made a made page: a blob: address carries its maker's; the shell tells for the
// others. None when nobody can tell.
std::optional<url::Url> maker_of(const url::Url& address, const std::optional<url::Url>& made_by) {
  if (address.scheme == "blob") return url::parse(address.serialize_path());
  return made_by;
}

// The current workspace's site or the start page's.
bool is_own_site(const Desktop& desktop, const url::Url& page) {
  if (const auto start = get_start_page_url(desktop); start && is_same_origin(*start, page)) {
    return true;
  }
  return is_workspace_url(desktop, page);
}

// The start page's address form, when the start page is known.
std::optional<url::Url> chooser_address(const Desktop& desktop) {
  auto chooser = get_start_page_url(desktop);
  if (!chooser) return std::nullopt;
  chooser->query = "choose";
  chooser->fragment.reset();
  return chooser;
}

struct Destination {
  std::optional<url::Url> address;  // none: the window stays where it is
  WayBack way;
};

// Where a window goes back to after an off-site page. A remembered page that has fallen outside
// the current workspace (which changed elsewhere) would itself be off-site and start the same
// round again, so it only counts while it is inside the workspace.
Destination way_back(const Desktop& desktop, const std::string& label) {
  const auto remembered = desktop.page_urls.with(
      [&](const auto& pages) -> std::optional<url::Url> {
        const auto found = pages.find(label);
        if (found == pages.end()) return std::nullopt;
        return found->second;
      });
  auto front = get_current_workspace_url(desktop);
  if (remembered && is_workspace_url(desktop, *remembered)) {
    const bool is_front = front && remembered->href() == front->href();
    return {remembered, is_front ? WayBack::front_page : WayBack::shown_page};
  }
  if (front) return {std::move(front), WayBack::front_page};
  return {get_start_page_url(desktop), WayBack::chooser};
}

// Where a window goes when the page it was sent to leaves as well, with no press of the user's
// in between: going there again would only go round, so each time one step further, to a page
// less likely to leave.
Destination further_back(const Desktop& desktop, WayBack last) {
  if (last == WayBack::shown_page) {
    if (auto front = get_current_workspace_url(desktop)) return {std::move(front), WayBack::front_page};
  }
  return {chooser_address(desktop), WayBack::chooser};
}

// Sends the window back from a page it must not keep, and hands the page's address to the browser
// when there is one to give and the press that the load carries has handed nothing on yet. When
// the page it went back to leaves again under the same press (its script, its server's redirect),
// the window goes a step further back.
void send_back(const platform::Window& window, Desktop& desktop, const platform::PressRef& press,
               const std::optional<url::Url>& for_browser) {
  const std::string& label = window->label();
  const std::uint64_t number = press ? press->number : 0;
  const auto last = desktop.sent_back.with([&](const auto& sent) -> std::optional<WayBack> {
    const auto found = sent.find(label);
    if (found == sent.end() || found->second.press != number) return std::nullopt;
    return found->second.way;
  });
  if (for_browser && press && platform::spend(*press)) {
    open_in_browser(window->app()->opener(), *for_browser);
  }
  const Destination next = last ? further_back(desktop, *last) : way_back(desktop, label);
  desktop.sent_back.with([&](auto& sent) { sent.insert_or_assign(label, SentBack{number, next.way}); });
  if (next.address) (void)window->navigate(*next.address, platform::LoadBy::program);
}

}  // namespace

bool handle_navigation(const platform::Window& window, const platform::NavigationRequest& request) {
  const url::Url& address = request.address;
  const std::string& scheme = address.scheme;
  if (scheme == "mailto") {
    if (request.press && platform::spend(*request.press)) {
      open_in_browser(window->app()->opener(), address);
    }
    return false;
  }
  if (scheme == "data" || scheme == "blob" || scheme == "about" || scheme == local_scheme) return true;
  if (!is_web_page(address)) return false;
  const auto desktop = window->app().state<Desktop>();
  if (is_own_site(*desktop, address)) return true;
  if (request.main_frame_redirect) {
    // Refused before its request: the other site hears nothing from the program.
    send_back(window, *desktop, request.press, address);
    return false;
  }
  if (request.pressed_link && request.press->page && is_own_site(*desktop, *request.press->page)) {
    // The user's own click on a link of the workspace's page: the browser loads it, and only
    // the browser, so that a one-time link or a form reaches the other site once. The window
    // stays where it is.
    if (platform::spend(*request.press)) open_in_browser(window->app()->opener(), address);
    return false;
  }
  // A script's doing, or a frame's own navigation: judged once its load starts in the main frame.
  return true;
}

namespace {

// Whether the workspace's own pages asked, on a press that landed in one of them: the page that
// asked, when the engine names it, is one of them too; a request that names no page counts as
// theirs only when it opens the very link the press landed on. A frame of another site can move
// the focus, take a press's gesture mark into a later handler or leave its name out, but it cannot
// make the user's press land on a link of its choosing.
bool asked_by_own_page(const Desktop& desktop, const platform::NewWindowRequest& request) {
  const auto& press = request.press;
  if (!press || !press->page || !is_own_site(desktop, *press->page)) return false;
  return request.source ? is_own_site(desktop, *request.source) : request.opens_pressed_link;
}

}  // namespace

bool handle_new_window(const platform::App& app, const platform::NewWindowRequest& request) {
  const auto desktop = app.state<Desktop>();
  const auto& press = request.press;
  if (!press || press->spent) return false;
  if (is_workspace_url(*desktop, request.address)) {
    // A frame of another site, or a page that asks again and again, would otherwise fill the
    // desktop with windows that look like the program's own.
    if (asked_by_own_page(*desktop, request) && platform::spend(*press)) {
      open_new_window(app, request.address);
    }
  } else if (is_external_scheme(request.address) && platform::spend(*press)) {
    open_in_browser(app->opener(), request.address);
  }
  return false;
}

void handle_page_load(const platform::Window& window, const url::Url& address,
                      platform::PageLoadEvent event, const platform::PageLoadDetails& details) {
  using Event = platform::PageLoadEvent;
  if (!is_web_page(address) && !is_made_page(address)) return;
  const auto desktop = window->app().state<Desktop>();
  const std::string& label = window->label();
  if (is_made_page(address)) {
    if (event != Event::started) return;
    const auto maker = maker_of(address, details.made_by);
    if (!maker || !is_own_site(*desktop, *maker)) send_back(window, *desktop, details.press, std::nullopt);
    return;
  }

  if (const auto start = get_start_page_url(*desktop); start && is_same_origin(*start, address)) {
    return;
  }
  const bool in_workspace = is_workspace_url(*desktop, address);
  switch (event) {
    case Event::started:
    case Event::redirected:
      if (!in_workspace) send_back(window, *desktop, details.press, address);
      return;
    case Event::committed:
      // Only a page that was shown is a place to go back to: one that its server sent elsewhere
      // before it was shown would only send the window there again.
      if (in_workspace) {
        desktop->page_urls.with([&](auto& pages) { pages.insert_or_assign(label, address); });
      }
      return;
    case Event::finished:
    case Event::failed:
      return;
  }
}

Result<void> show_workspace_chooser(const platform::Window& window, platform::LoadBy by) {
  const auto chooser = chooser_address(*window->app().state<Desktop>());
  if (!chooser) return success();
  return window->navigate(*chooser, by);
}

Result<void> switch_workspace(const platform::Window& window) {
  // The page's own call: a press of the user's that made it has counted already.
  return show_workspace_chooser(window, platform::LoadBy::program);
}

platform::WebViewHooks link_policy_hooks(const platform::App& app) {
  platform::WebViewHooks hooks;
  // The shell holds the windows and their hooks: a strong handle here would keep it alive.
  hooks.navigation = handle_navigation;
  hooks.new_window = [weak = app.weak()](const platform::NewWindowRequest& request) {
    if (const auto shell = weak.lock()) handle_new_window(platform::App(shell), request);
    return false;
  };
  hooks.page_load = handle_page_load;
  return hooks;
}

}  // namespace mivon
