#include "platform/call_order.h"

#include <utility>

namespace mivon::platform {

void CallLine::ready(std::uint64_t place, Release release) {
  waiting_.emplace(place, std::move(release));
  // A release that hands a call on may make another call ready; that one waits for this loop
  // rather than overtaking the releases still due here.
  if (releasing_) return;
  releasing_ = true;
  struct Done {
    bool& releasing;
    ~Done() { releasing = false; }
  } done{releasing_};
  for (auto next = waiting_.find(next_release_); next != waiting_.end();
       next = waiting_.find(next_release_)) {
    Release due = std::move(next->second);
    waiting_.erase(next);
    ++next_release_;
    if (due) due();
  }
}

}  // namespace mivon::platform
