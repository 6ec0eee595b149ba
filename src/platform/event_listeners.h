#pragma once

// The event listeners that pages registered through the bridge, per web view and per registering
// origin. A page's listeners end with the page: they are forgotten when a new page commits in the
// view, and a page that the engine shows again from its page cache registers them again. Any frame of the page may call the bridge, so each listener keeps the origin that
// registered it: a frame removes only its own, and events reach only listeners of the origin of
// the page the view shows, the only one whose handlers the delivery script can reach.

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

// Origins are compared as the engine serialises them ("https://host:port", "app://localhost").
class ListenerRegistry {
 public:
  // A page of `origin` committed in `view`: the view's earlier listeners are gone.
  void page_committed(const std::string& view, const std::string& origin);
  // A listener that `origin` already has for the event under that handler is kept once, with the
  // newer target.
  void listen(const std::string& view, const std::string& origin, const std::string& event,
              const std::optional<std::string>& target, std::uint64_t handler);
  // Removes the listener only when `origin` registered it.
  void unlisten(const std::string& view, const std::string& origin, const std::string& event,
                std::uint64_t handler);
  void forget_view(const std::string& view);

  // Who receives `event`: sent to everyone (`to` none), every listener of the event; sent to a
  // label, the listeners that named that label as their target and those that named none. Only
  // listeners registered by the origin of the page their view shows count; a view whose page is
  // not known has none.
  std::vector<Delivery> receivers(const std::string& event,
                                  const std::optional<std::string>& to) const;

 private:
  struct Listener {
    std::string origin;
    std::string event;
    std::optional<std::string> target;
    std::uint64_t handler = 0;
  };
  struct View {
    std::optional<std::string> page_origin;
    std::vector<Listener> listeners;
  };
  mutable std::mutex mutex_;
  std::map<std::string, View> views_;
};

// The shell's own event commands, "core:event|listen" and "core:event|unlisten", for a caller of
// `origin` in web view `view`. Answers the call; false for a name that is not one of them.
bool handle_event_command(ListenerRegistry& registry, const std::string& view,
                          const std::string& origin, const CommandCall& call);

// The script that hands `payload` to handler `handler` of the page's bridge.
std::string delivery_script(std::uint64_t handler, const std::string& event,
                            const json::Value& payload);

}  // namespace mivon::platform
