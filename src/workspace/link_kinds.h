#pragma once

// What kind of link a parsed URL is: one that may leave the program, a document page of a
// workspace, or one on a given origin.

#include "platform/services.h"
#include "url/url.h"

namespace mivon {

// Web and mail links: the schemes "http", "https" and "mailto".
bool is_external_scheme(const url::Url& address);

// An http or https address whose path begins with "/p/".
bool is_page_link(const url::Url& address);

// Scheme, host and effective port agree; two host-less URLs of one scheme count as one origin.
bool is_same_origin(const url::Url& a, const url::Url& b);

// Hands a web or mail link to the default handler; anything else, and any failure, is dropped.
void open_in_browser(platform::Opener& opener, const url::Url& address);

}  // namespace mivon
