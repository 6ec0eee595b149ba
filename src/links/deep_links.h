#pragma once

// Links of the program's custom scheme: sign-in links complete a browser sign-in, open links open
// a workspace page in the focused or main window.

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "url/url.h"

namespace mivon {

// Main thread. The new-link event: a JSON array of absolute URL texts. Anything else drops the
// whole batch without a trace.
void handle_deep_link_event(const platform::App& app, std::string_view payload);

// Main thread. Every sign-in link first, in order; then the last open link that carries a page
// link; then the focused or main window comes to the front.
void handle_deep_links(const platform::App& app, const std::vector<url::Url>& links);

// Appends the key-only pair "choose" to a form-encoded query being built.
void append_choose_key(std::string& query);

// What a window shows to hand it a page of the server it already shows: the page may cancel the
// event, else it goes to the link.
std::string open_page_script(const std::string& page_link);

// Registers the new-link listener and handles the links of the launch (set-up, main thread).
void start_deep_links(const platform::App& app);

}  // namespace mivon
