#include "platform/press_ledger.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace mivon::platform {

namespace {

// Enough for any press a request or load could still carry: the engine's gesture mark lasts about
// a second, and a load carries at most its own press and the previous one.
constexpr std::size_t kept_presses = 16;

PressRef add(PressLedger& ledger, bool by_program) {
  auto press = std::make_shared<Press>();
  press->number = ++ledger.count;
  press->by_program = by_program;
  press->told = by_program;
  ledger.presses.push_back(press);
  if (ledger.presses.size() > kept_presses) ledger.presses.erase(ledger.presses.begin());
  return press;
}

// The latest press that the view's page had seen: the page tells where a press landed before it
// sees the press, so a press still untold cannot have made the page do anything yet.
PressRef latest_told(const PressLedger& ledger) {
  const auto found = std::find_if(ledger.presses.rbegin(), ledger.presses.rend(),
                                  [](const PressRef& press) { return press->told; });
  return found != ledger.presses.rend() ? *found : nullptr;
}

// A press that came since the main frame's latest load started, which a load starting now takes.
PressRef fresh(const PressLedger& ledger) {
  if (ledger.count == ledger.count_at_load || ledger.presses.empty()) return nullptr;
  return ledger.presses.back();
}

url::Url without(url::Url address, bool query) {
  address.fragment.reset();
  if (query) address.query.reset();
  return address;
}

}  // namespace

PressRef record_press(PressLedger& ledger) {
  if (!ledger.touches.empty()) return nullptr;
  return add(ledger, false);
}

PressRef record_touch_begin(PressLedger& ledger, std::uintptr_t sequence) {
  ledger.touches.insert(sequence);
  return add(ledger, false);
}

void record_touch_end(PressLedger& ledger, std::uintptr_t sequence) { ledger.touches.erase(sequence); }

PressRef record_key_press(PressLedger& ledger, unsigned hardware_keycode) {
  if (!ledger.keys_down.insert(hardware_keycode).second) return nullptr;
  return add(ledger, false);
}

void record_key_release(PressLedger& ledger, unsigned hardware_keycode) {
  ledger.keys_down.erase(hardware_keycode);
}

void record_focus_out(PressLedger& ledger) { ledger.keys_down.clear(); }

void record_press_told(PressLedger& ledger, std::uint64_t number, std::optional<url::Url> page,
                       std::optional<PressedLink> link) {
  for (const PressRef& press : ledger.presses) {
    if (press->number != number) continue;
    press->told = true;
    press->page = std::move(page);
    press->link = std::move(link);
  }
}

void record_program_load(PressLedger& ledger) { add(ledger, true); }

PageLoadDetails load_started(PressLedger& ledger) {
  if (PressRef press = fresh(ledger)) ledger.load = std::move(press);
  ledger.count_at_load = ledger.count;
  return {ledger.load, std::nullopt};
}

PageLoadDetails load_redirected(const PressLedger& ledger) { return {ledger.load, std::nullopt}; }

NavigationRequest navigation_request(const PressLedger& ledger, const url::Url& address,
                                     bool gesture, bool main_frame_redirect) {
  NavigationRequest request;
  request.address = address;
  request.main_frame_redirect = main_frame_redirect;
  if (main_frame_redirect) {
    request.press = ledger.load;
    return request;
  }
  if (gesture) {
    if (PressRef press = latest_told(ledger);
        press && press->link && press->link->main_frame && follows(*press->link, address)) {
      request.pressed_link = true;
      request.press = std::move(press);
      return request;
    }
  }
  const PressRef next_load = fresh(ledger);
  request.press = next_load ? next_load : ledger.load;
  return request;
}

NewWindowRequest new_window_request(const PressLedger& ledger, const url::Url& address,
                                    std::optional<url::Url> source, bool gesture) {
  NewWindowRequest request;
  request.address = address;
  request.source = std::move(source);
  if (gesture) request.press = latest_told(ledger);
  request.opens_pressed_link =
      request.press && request.press->link && follows(*request.press->link, address);
  return request;
}

bool follows(const PressedLink& link, const url::Url& address) {
  return without(link.address, link.form).href() == without(address, link.form).href();
}

}  // namespace mivon::platform
