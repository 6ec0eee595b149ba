#pragma once

#include <string>

#include "json/json.h"
#include "base/result.h"
#include "platform/services.h"

namespace mivon {

// Opens a web or mail link from an HTML page in the default handler. Answers null, or one of the
// messages for text that is no link, a link of another scheme, or a link the system cannot open.
Result<json::Value> open_html_page_link(platform::Opener& opener, const std::string& address);

}  // namespace mivon
