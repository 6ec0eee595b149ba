#pragma once

// Turning what a user typed into a workspace's origin, and the text forms of origins.

#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace mivon {

// The origin URL (path "/", nothing else) of the server at `input`, or a message for the user.
// Local and IP-literal hosts get http when no scheme is typed, every other host https.
Result<url::Url> parse_workspace_address(std::string_view input, std::string_view example_host);

// The ASCII serialisation of the URL's origin: scheme "://" host [":" port], or "null".
std::string serialize_origin(const url::Url& address);

// Whether `text` is exactly the serialised origin of an http or https server, as the workspace list
// stores it; a hand-edited file may hold a trailing slash, upper case or a bare host instead.
bool is_workspace_origin(std::string_view text);

// The host and port part of the URL's text: what lies between "://" and the path.
std::string workspace_host_text(const url::Url& address);

}  // namespace mivon
