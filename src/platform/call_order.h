#pragma once

// The order in which a web view's command calls are handed on: each page's calls in the order
// they arrived, whatever order their bodies were read and parsed in. A page's calls wait only for
// earlier calls of the same page, never for those of the page before it or of another view.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace mivon::platform {

// One page's calls. Each takes a place when it arrives and goes on, by its release, once every
// earlier place has gone on. Main thread only.
class CallLine {
 public:
  using Release = std::function<void()>;

  // The place of a call that has just arrived.
  std::uint64_t arrive() { return next_place_++; }
  // The call at `place` may go on (parsed and to be handed on, or failed and to be answered with
  // its error): runs its release and those of the later calls that were waiting for it, in
  // order. Each place is ready once.
  void ready(std::uint64_t place, Release release);

 private:
  std::uint64_t next_place_ = 0;
  std::uint64_t next_release_ = 0;
  std::map<std::uint64_t, Release> waiting_;
  bool releasing_ = false;
};

// A call's place in its page's line.
struct CallTicket {
  std::shared_ptr<CallLine> line;
  std::uint64_t place = 0;

  void ready(CallLine::Release release) const { line->ready(place, std::move(release)); }
};

// The lines of one web view: a new page starts a new line, and the calls of the page that went
// keep their own. Main thread only.
class ViewCalls {
 public:
  CallTicket arrive() { return CallTicket{line_, line_->arrive()}; }
  void page_committed() { line_ = std::make_shared<CallLine>(); }

 private:
  std::shared_ptr<CallLine> line_ = std::make_shared<CallLine>();
};

}  // namespace mivon::platform
