#pragma once

// A window's press ledger: the user's presses in its web view (and the loads the program starts on
// their behalf), what each still may hand on, and which press each load, navigation and request
// for a new window carries. The shell only reports the view's events here and hands the answers
// to the program's hooks; every rule of what a press may do lives in these functions and in the
// link policies. Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/events.h"
#include "url/url.h"

namespace mivon::platform {

struct PressLedger {
  // The latest presses, oldest first; older ones can no longer be carried by anything.
  std::vector<PressRef> presses;
  std::uint64_t count = 0;
  // The press that the main frame's latest load carries, and `count` when it started.
  PressRef load;
  std::uint64_t count_at_load = 0;
  // Keys that are down, by hardware key code: a held key repeats its press without a release.
  std::set<unsigned> keys_down;
  // Touches on the view, by sequence, from their begin to their end.
  std::set<std::uintptr_t> touches;
};

// A mouse button pressed in the view: the new press, whose page is still to tell; none while a
// touch is on the view, for which the engine emulates a button press of its own.
PressRef record_press(PressLedger& ledger);

// A touch begins on the view: the new press; and ends, or is cancelled.
PressRef record_touch_begin(PressLedger& ledger, std::uintptr_t sequence);
void record_touch_end(PressLedger& ledger, std::uintptr_t sequence);

// A key pressed in the view: the new press when the key went down now, none when it was down
// already (its autorepeat, or the same press reaching the view twice).
PressRef record_key_press(PressLedger& ledger, unsigned hardware_keycode);
void record_key_release(PressLedger& ledger, unsigned hardware_keycode);
// The view lost the keyboard focus: a key released meanwhile goes to another window.
void record_focus_out(PressLedger& ledger);

// The view's page told where press `number` landed.
void record_press_told(PressLedger& ledger, std::uint64_t number, std::optional<url::Url> page,
                       std::optional<PressedLink> link);

// The program starts a load on the user's behalf (a link of its scheme, a menu item, a finished
// sign-in, a workspace chosen on the start page, a new window): it counts as a press, in no page.
void record_program_load(PressLedger& ledger);

// The main frame's load starts (for a page whose address names no site of its own: once it has
// replaced the old one): what it carries.
PageLoadDetails load_started(PressLedger& ledger);
// A server's redirect of the main frame's load, after it happened.
PageLoadDetails load_redirected(const PressLedger& ledger);

// The view asks whether to go to `address`. `gesture`: the engine marks it as the user's doing;
// `main_frame_redirect`: a redirect of the main frame's load, before its request.
NavigationRequest navigation_request(const PressLedger& ledger, const url::Url& address,
                                     bool gesture, bool main_frame_redirect);

// A page asks for a new window at `address`; `source` as the engine names the page, `gesture` as
// the engine marks the request.
NewWindowRequest new_window_request(const PressLedger& ledger, const url::Url& address,
                                    std::optional<url::Url> source, bool gesture);

// Whether going to `address` follows `link`: a link's own address, or a form's action with
// whatever query the form gives it; a fragment changes no page.
bool follows(const PressedLink& link, const url::Url& address);

}  // namespace mivon::platform
