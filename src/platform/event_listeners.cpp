/*
 * Keeps, per web view label, the origin of the page it shows and the listeners that its frames
 * registered; each registry method holds the one mutex for its whole body. handle_event_command
 * checks a bridge call's arguments and turns it into listen or unlisten. receivers picks the
 * handlers that an emitted event goes to, and delivery_script builds the script that runs one of
 * them in the page.
 */
#include "platform/event_listeners.h"

#include <algorithm>

namespace mivon::platform {

void ListenerRegistry::page_committed(const std::string& view, const std::string& origin) {
  const std::lock_guard lock(mutex_);
  // Replacing the whole View drops every listener of the view, including any registered before
  // this commit arrived.
  views_[view] = View{origin, {}};
}

void ListenerRegistry::listen(const std::string& view, const std::string& origin,
                              const std::string& event, const std::optional<std::string>& target,
                              std::uint64_t handler) {
  const std::lock_guard lock(mutex_);
  // operator[] makes an entry for a view with no commit yet; its page_origin stays empty, so
  // receivers skips it, and the next commit clears it.
  auto& listeners = views_[view].listeners;
  // A page shown again from the engine's cache asks again for the listeners it had, and a call
  // it made just before it left may still arrive: it hears each event once all the same.
  const auto same = std::find_if(listeners.begin(), listeners.end(), [&](const Listener& l) {
    return l.origin == origin && l.event == event && l.handler == handler;
  });
  if (same != listeners.end()) {
    same->target = target;
    return;
  }
  listeners.push_back(Listener{origin, event, target, handler});
}

void ListenerRegistry::unlisten(const std::string& view, const std::string& origin,
                                const std::string& event, std::uint64_t handler) {
  const std::lock_guard lock(mutex_);
  const auto it = views_.find(view);
  if (it == views_.end()) return;
  std::erase_if(it->second.listeners, [&](const Listener& l) {
    return l.origin == origin && l.event == event && l.handler == handler;
  });
}

void ListenerRegistry::forget_view(const std::string& view) {
  const std::lock_guard lock(mutex_);
  views_.erase(view);
}

std::vector<Delivery> ListenerRegistry::receivers(const std::string& event,
                                                  const std::optional<std::string>& to) const {
  const std::lock_guard lock(mutex_);
  std::vector<Delivery> out;
  // The map is ordered by label, so deliveries come out in label order, and within a view in the
  // order of registration.
  for (const auto& [view, state] : views_) {
    if (!state.page_origin) continue;
    for (const Listener& l : state.listeners) {
      // A frame's handler numbers name nothing in the top page, where deliveries run.
      if (l.origin != *state.page_origin) continue;
      if (l.event != event) continue;
      // A listener without a target, or an emit without one, always passes this test.
      if (to && l.target && *l.target != *to) continue;
      out.push_back(Delivery{view, l.handler});
    }
  }
  return out;
}

namespace {

bool is_event_name(const std::string& name) {
  // Only ASCII letters, digits and "-", "_", ":" and "/" are accepted: "window:resized" passes,
  // while "" and "a b" fail.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == ':' || c == '/';
  });
}

}  // namespace

bool handle_event_command(ListenerRegistry& registry, const std::string& view,
                          const std::string& origin, const CommandCall& call) {
  const bool listen = call.name == "core:event|listen";
  if (!listen && call.name != "core:event|unlisten") return false;
  const auto* args = std::get_if<json::Value>(&call.payload);
  if (args == nullptr || !args->is_object() || !args->contains("event") ||
      !(*args)["event"].is_string() || !is_event_name((*args)["event"].get<std::string>()) ||
      !args->contains("handler") || !(*args)["handler"].is_number_unsigned()) {
    // An invalid call is answered with a rejection and still gives true, since the name was one of
    // these commands.
    call.responder.reject("invalid args for command " + call.name);
    return true;
  }
  const std::string event = (*args)["event"].get<std::string>();
  const auto handler = (*args)["handler"].get<std::uint64_t>();
  if (listen) {
    std::optional<std::string> target;
    // A target that is present but is not a string is ignored, and the listener then hears events
    // sent to any label.
    if (args->contains("target") && (*args)["target"].is_string()) {
      target = (*args)["target"].get<std::string>();
    }
    registry.listen(view, origin, event, target, handler);
  } else {
    registry.unlisten(view, origin, event, handler);
  }
  call.responder.resolve(nullptr);
  return true;
}

std::string delivery_script(std::uint64_t handler, const std::string& event,
                            const json::Value& payload) {
  const json::Value message = {{"event", event}, {"payload", payload}};
  // The guard makes the script do nothing in a page that has no bridge; the handler number and the
  // JSON-written message are the only data placed in it.
  return "window.__mivonBridge&&window.__mivonBridge.__deliver(" + std::to_string(handler) + "," +
         json::write_compact(message) + ");";
}

}  // namespace mivon::platform
