#include "state/desktop.h"

namespace mivon {

std::optional<url::Url> get_start_page_url(const Desktop& desktop) {
  return desktop.start_page.copy();
}

}  // namespace mivon
