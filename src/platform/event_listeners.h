#pragma once

// The event listeners that pages registered through the bridge, per web view. A page's listeners
// end with the page: they are forgotten when a new page commits in the view.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/command.h"

namespace mivon::platform {

struct Delivery {
  std::string view;  // the label of the web view to deliver to
  std::uint64_t handler = 0;
};

class ListenerRegistry {
 public:
  void listen(const std::string& view, const std::string& event,
              const std::optional<std::string>& target, std::uint64_t handler);
  void unlisten(const std::string& view, const std::string& event, std::uint64_t handler);
  void forget_view(const std::string& view);

  // Who receives `event`: sent to everyone (`to` none), every listener of the event; sent to a
  // label, the listeners that named that label as their target and those that named none.
  std::vector<Delivery> receivers(const std::string& event,
                                  const std::optional<std::string>& to) const;

 private:
  struct Listener {
    std::string event;
    std::optional<std::string> target;
    std::uint64_t handler = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Listener>> by_view_;
};

// The shell's own event commands, "core:event|listen" and "core:event|unlisten", for a caller in
// web view `view`. Answers the call; false for a name that is not one of them.
bool handle_event_command(ListenerRegistry& registry, const std::string& view,
                          const CommandCall& call);

// The script that hands `payload` to handler `handler` of the page's bridge.
std::string delivery_script(std::uint64_t handler, const std::string& event,
                            const json::Value& payload);

}  // namespace mivon::platform
