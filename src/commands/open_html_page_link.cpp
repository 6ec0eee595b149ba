/*
 * Parses the address and refuses it unless is_external_scheme accepts it. The opener gets the
 * parsed link's href, not the raw text.
 */
#include "commands/open_html_page_link.h"

#include "workspace/link_kinds.h"
#include "url/url.h"

namespace mivon {

Result<json::Value> open_html_page_link(platform::Opener& opener, const std::string& address) {
  const auto parsed = url::parse(address);
  if (!parsed) return fail("That isn't a link.");
  if (!is_external_scheme(*parsed)) {
    return fail("Mivon only opens web and email links from HTML pages.");
  }
  if (!opener.open_url(parsed->href())) return fail("Couldn't open the link.");
  return json::Value(nullptr);
}

}  // namespace mivon
