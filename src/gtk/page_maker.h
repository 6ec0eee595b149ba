#pragma once

// What the shell asks a web view's pages in a script world of its own: which page made the page
// in the main frame, for pages whose address names no site of their own (about:, data:), and
// which page a press of the user's lands in.
//
// Which page made a page: The engine gives such a page in the main frame an opaque origin,
// also when the workspace made it; its referrer is set by the engine to the page that sent the
// view there, which no page can set to another site's address (only leave out).

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/events.h"
#include "url/url.h"

namespace mivon::platform::gtk {

// about: and data: addresses.
bool names_no_site(std::string_view address);

// Asks the view's current page, in a script world of the shell's own that the page's scripts
// cannot reach: its origin when it has one, else its referrer; none when neither is known.
// `answer` runs later on the main thread, also when the view has moved on meanwhile.
void ask_page_maker(WebKitWebView* view, std::function<void(std::optional<url::Url>)> answer);

// Where a press lands, in the view's logical pixels; none for a key, which goes to the focus.
struct PressPoint {
  double x = 0;
  double y = 0;
};

// Where a press lands: the page (its origin), none when the press goes into a frame of another
// site (whose page the main frame cannot read) or nowhere the shell can tell; and the link or
// form there that the press may follow or submit.
struct PressAnswer {
  std::optional<url::Url> page;
  std::optional<platform::PressedLink> link;
};

// Asks, in the same world, where a press is about to land, following it from the main frame into
// the frames it may read: the element under the point (or, for a key, the focused one), through
// shadow trees the page left open.
// Asked as the press reaches the view and before the view passes it on: the page answers before
// it sees the press, and so before anything that press makes it do. `answer` runs later on the
// main thread.
void ask_pressed_page(WebKitWebView* view, std::optional<PressPoint> point,
                      std::function<void(PressAnswer)> answer);

}  // namespace mivon::platform::gtk
