/*
 * Reads the start page and drops a closed window's per-window entries, taking each field's own
 * lock in turn.
 */
#include "state/desktop.h"

namespace mivon {

std::optional<url::Url> get_start_page_url(const Desktop& desktop) {
  return desktop.start_page.copy();
}

void forget_window_state(Desktop& desktop, const std::string& label) {
  desktop.page_urls.with([&](auto& pages) { pages.erase(label); });
  desktop.zoom_levels.with([&](auto& levels) { levels.erase(label); });
  desktop.sent_back.with([&](auto& sent) { sent.erase(label); });
}

}  // namespace mivon
