#pragma once

// Which page made the page in a web view's main frame, for pages whose address names no site of
// their own (about:, data:). The engine gives such a page in the main frame an opaque origin,
// also when the workspace made it; its referrer is set by the engine to the page that sent the
// view there, which no page can set to another site's address (only leave out).

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

#include "url/url.h"

namespace mivon::platform::gtk {

// about: and data: addresses.
bool names_no_site(std::string_view address);

// Asks the view's current page, in a script world of the shell's own that the page's scripts
// cannot reach: its origin when it has one, else its referrer; none when neither is known.
// `answer` runs later on the main thread, also when the view has moved on meanwhile.
void ask_page_maker(WebKitWebView* view, std::function<void(std::optional<url::Url>)> answer);

// Asks, in the same world, which page holds the focus, following it from the main frame into
// frames it may read: that page's origin, or none when the focus lies in a frame of another site
// (whose page the main frame cannot read). A press in a frame moves the focus there, so this
// tells which page a press just went to. `answer` runs later on the main thread.
void ask_focused_page(WebKitWebView* view, std::function<void(std::optional<url::Url>)> answer);

}  // namespace mivon::platform::gtk
