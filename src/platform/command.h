#pragma once

// A command call from a page, as the shell hands it to the program once the permission check has
// let it through.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "json/json.h"
#include "platform/window.h"

namespace mivon::platform {

// A payload of raw bytes carries no named arguments.
struct BytesPayload {
  std::string bytes;
};

using Payload = std::variant<json::Value, BytesPayload>;

// Answers a page's call. Only the first answer counts; copies share that rule. The responder owns
// the call: when its last copy goes away unanswered (a task dropped at shutdown, a handler that
// forgot), it answers with an error, so that the page is never left waiting.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const json::Value& value)>;

  Responder() = default;
  explicit Responder(Sink sink)
      : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
  }

  void resolve(const json::Value& value) const { answer(true, value); }
  void reject(const json::Value& value) const { answer(false, value); }
  void reject(const std::string& message) const { answer(false, json::Value(message)); }

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (answered.exchange(true) || !sink) return;
      try {
        sink(false, json::Value(std::string(unanswered_message)));
      } catch (...) {
        // A destructor must not throw; there is no one left to tell.
      }
    }
  };
  static constexpr char unanswered_message[] = "the command ended without an answer";

  void answer(bool ok, const json::Value& value) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(ok, value);
  }

  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Payload payload;
  Window window;  // the window holding the calling web view
  Responder responder;
  // The calling page's origin text; none for the shell's local pages.
  std::optional<std::string> page_origin = std::nullopt;
};

}  // namespace mivon::platform
