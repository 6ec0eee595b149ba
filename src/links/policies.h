#pragma once

// The policies that keep every app window on the start page or on the current workspace: which
// addresses a web view may go to, what a request for a new window opens, and where a window goes
// back to when an off-site page starts loading in it.

#include "base/result.h"
#include "platform/app.h"
#include "platform/events.h"
#include "url/url.h"

namespace mivon {

// Main thread. Web pages, inline data and the local pages may load, with two exceptions that
// are refused before their request: a link or form of the workspace's (or the start page's) own
// page that the user pressed and that leads to another site goes to the browser instead, and the
// window stays; a server's redirect of the main frame to another site goes to the browser and
// the window back, as an off-site load does (handle_page_load). Mail links go to the mail program.
// Each hands its page on only when the press it carries has handed none on yet. Every other
// scheme is refused without a word.
bool handle_navigation(const platform::Window& window, const platform::NavigationRequest& request);

// Main thread. Hands at most one page on per press of the user's, and nothing without one. A page
// of the current workspace opens in a further window when one of the workspace's own pages (or
// the start page) asked on a press that landed in one of them; a request that names no asking
// page must open the very link the press landed on. Web and mail links go to their default
// handler, whoever asked. Always refused, so the web view never opens a popup of its own.
bool handle_new_window(const platform::App& app, const platform::NewWindowRequest& request);

// Main thread. Remembers the workspace pages the window showed; a load that starts or is
// redirected off-site goes to the browser and the window back to its last shown workspace page
// (else the workspace, else the start page). A page that its address gives no site of its own
// (blob:, about:, data:) stays when the workspace or the start page made it (`made_by` tells for
// about: and data:, a blob: address carries it); otherwise the window goes back the same way, with
// nothing for the browser. The browser gets a page only when the press the load carries has
// handed none on yet; when the page the window went back to leaves again under the same press
// (its script, or its server's redirect), the window goes to the workspace's front page, and when
// that leaves too, to the start page's address form, where it stays; the next load that a new
// press (or a load the program started on the user's behalf) started hands off as before.
void handle_page_load(const platform::Window& window, const url::Url& address,
                      platform::PageLoadEvent event,
                      const platform::PageLoadDetails& details = {});

// Sends the window to the start page's address form; success when no start page is known.
Result<void> show_workspace_chooser(const platform::Window& window, platform::LoadBy by);

// The page command: null, or the navigation's error text.
Result<void> switch_workspace(const platform::Window& window);

// The web-view hooks above, for windows of `app`.
platform::WebViewHooks link_policy_hooks(const platform::App& app);

}  // namespace mivon
