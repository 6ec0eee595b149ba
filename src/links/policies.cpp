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

// Sends the window back from a page it must not keep, and the browser the page's address when
// there is one to give, once per press of the user's: a page that leaves again by itself (its
// script, its server's redirect) sends the window further back and opens nothing.
void send_back(const platform::Window& window, Desktop& desktop,
               const std::optional<url::Url>& for_browser) {
  const std::string& label = window->label();
  const auto last = desktop.sent_off_site.with([&](const auto& sent) -> std::optional<WayBack> {
    const auto found = sent.find(label);
    if (found == sent.end()) return std::nullopt;
    return found->second;
  });
  if (!last && for_browser) open_in_browser(window->app()->opener(), *for_browser);
  const Destination next = last ? further_back(desktop, *last) : way_back(desktop, label);
  desktop.sent_off_site.with([&](auto& sent) { sent.insert_or_assign(label, next.way); });
  if (next.address) (void)window->navigate(*next.address);
}

}  // namespace

bool handle_navigation(const platform::App& app, const url::Url& address) {
  const std::string& scheme = address.scheme;
  if (scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" ||
      scheme == "about" || scheme == local_scheme) {
    return true;
  }
  if (scheme == "mailto") open_in_browser(app->opener(), address);
  return false;
}

namespace {

// Whether the workspace's own pages asked, with a press of the user's that has opened nothing
// yet: the press landed in one of them, and the page that asked, when it tells, is one of them
// too. A frame of another site can move the focus or leave its name out, but the press it spends
// landed in it.
bool asked_by_own_page(const Desktop& desktop, const platform::NewWindowRequest& request) {
  if (!request.fresh_user_action || !request.pressed_page) return false;
  if (!is_own_site(desktop, *request.pressed_page)) return false;
  return !request.source || is_own_site(desktop, *request.source);
}

}  // namespace

bool handle_new_window(const platform::App& app, const platform::NewWindowRequest& request) {
  const auto desktop = app.state<Desktop>();
  if (is_workspace_url(*desktop, request.address)) {
    // A frame of another site, or a page that asks again and again, would otherwise fill the
    // desktop with windows that look like the program's own.
    if (asked_by_own_page(*desktop, request)) open_new_window(app, request.address);
  } else if (is_external_scheme(request.address)) {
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
  // A load that a press of the user's started may hand its page to the browser again; a redirect
  // goes on with the press its load started with.
  if (event == Event::started && details.user_action) {
    desktop->sent_off_site.with([&](auto& sent) { sent.erase(label); });
  }

  if (is_made_page(address)) {
    if (event != Event::started) return;
    const auto maker = maker_of(address, details.made_by);
    if (!maker || !is_own_site(*desktop, *maker)) send_back(window, *desktop, std::nullopt);
    return;
  }

  if (const auto start = get_start_page_url(*desktop); start && is_same_origin(*start, address)) {
    return;
  }
  const bool in_workspace = is_workspace_url(*desktop, address);
  switch (event) {
    case Event::started:
    case Event::redirected:
      if (!in_workspace) send_back(window, *desktop, address);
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

Result<void> show_workspace_chooser(const platform::Window& window) {
  const auto chooser = chooser_address(*window->app().state<Desktop>());
  if (!chooser) return success();
  return window->navigate(*chooser);
}

Result<void> switch_workspace(const platform::Window& window) {
  return show_workspace_chooser(window);
}

platform::WebViewHooks link_policy_hooks(const platform::App& app) {
  platform::WebViewHooks hooks;
  // The shell holds the windows and their hooks: a strong handle here would keep it alive.
  hooks.navigation = [weak = app.weak()](const url::Url& address) {
    const auto shell = weak.lock();
    return shell && handle_navigation(platform::App(shell), address);
  };
  hooks.new_window = [weak = app.weak()](const platform::NewWindowRequest& request) {
    if (const auto shell = weak.lock()) handle_new_window(platform::App(shell), request);
    return false;
  };
  hooks.page_load = handle_page_load;
  return hooks;
}

}  // namespace mivon
