// What one press of the user's may do, as recorded sequences of what a web view reports: presses
// and where they landed, keys held, loads the program starts on the user's behalf, navigations
// asked before their request, main-frame loads and their redirects, and requests for new windows.
// Each goes through the window's press ledger, as the shell feeds it, to the link policies that
// set-up hands every window; a row ends with what went to the browser or the mail program, which
// app windows opened, which navigations were refused and where the window was sent.

#include <gtest/gtest.h>

#include <variant>

#include "links/policies.h"
#include "platform/press_ledger.h"
#include "support/desktop_program.h"

namespace mivon {
namespace {

using platform::PageLoadEvent;
using testing::DesktopProgram;
using testing::parse_url;

constexpr char own[] = "https://docs.example.com";
constexpr char frame[] = "https://elsewhere.example";
constexpr char a[] = "https://docs.example.com/p/a";
constexpr char b[] = "https://docs.example.com/p/b";
constexpr char front[] = "https://docs.example.com/";
constexpr char go[] = "https://docs.example.com/go/x";
constexpr char off[] = "https://files.example.net/x";
constexpr char off2[] = "https://elsewhere.example/2";
constexpr char provider[] = "https://id.example.net/authorize";
constexpr char chooser[] = "app://localhost/index.html?choose";

// Where a press lands, as the page tells: a page (none: a frame of another site), and the link or
// form there.
struct Landed {
  // By default `Landed{}` is a press on the workspace page's main frame, on no link. A row that
  // has a link fills `page` with `own` or `frame`.
  std::optional<std::string> page = own;
  // When set, the address becomes the `PressedLink` that `link_of` builds. It is the target of the
  // link that was pressed, or the action of a form.
  std::optional<std::string> link = std::nullopt;
  // False stands for a link that opens in a frame of the page: the row with `Landed{own, off,
  // false}` refuses nothing and hands nothing on.
  bool main_frame = true;
  bool form = false;
};

// `record_press` may return nothing, as it does while a touch is held. In that case nothing is
// told. An untold press keeps its number without a landing until a `Told` step names it.
struct Press {        // a button press or a touch's begin; told at once unless `untold`
  Landed landed;
  bool untold = false;
};
// In the rows, number 3 is a row's second press. The numbers run on from the program load recorded
// when the sequence is built.
struct Told {         // the page tells where press number `number` landed
  std::uint64_t number;
  Landed landed;
};
// A repeat of a held code records nothing new, so the page tells nothing for it. The row "a held
// key counts once" hands `off` on twice over three `KeyDown{116}` steps, because the first
// hand-off comes from the opening load.
struct KeyDown {      // a key press event (also a repeat of a held key)
  unsigned code;
  Landed landed;
};
// Releasing the code lets the next `KeyDown` with the same code count as a new press.
struct KeyUp {
  unsigned code;
};
// Both the begin and the end use touch id 1. While a touch is held, a `Press` the engine emulates
// for it records nothing.
struct Touch {        // a touch begins (told at once) or ends
  bool begins;
  Landed landed;
};
// Losing the focus lets held keys count again. The second row about keys gets its third hand-off
// after this step.
struct FocusOut {};
struct ProgramLoad {};  // the program starts a load on the user's behalf
// `gesture` false marks a script's navigation made without the user's mark. `main_frame_redirect`
// marks a redirect of the main frame that is asked about before its request is sent.
struct Navigate {       // the view asks to go to an address, before its request
  const char* address;
  bool gesture = true;
  bool main_frame_redirect = false;
};
// Only `started` and `redirected` draw details from the ledger. The other events pass empty
// details to the hook.
struct Load {           // a main-frame load's event, after the view went on
  PageLoadEvent event;
  const char* address;
};
// An empty `source` is a request that names no page. Such a request is honoured only for the very
// link the press landed on.
struct Request {        // a page asks for a new window
  const char* address;
  std::optional<std::string> source;
  bool gesture = true;
};
using Step = std::variant<Press, Told, KeyDown, KeyUp, Touch, FocusOut, ProgramLoad, Navigate, Load, Request>;

// These helpers spell single load events in the rows.
Load started(const char* address) { return {PageLoadEvent::started, address}; }
Load committed(const char* address) { return {PageLoadEvent::committed, address}; }
Load redirected(const char* address) { return {PageLoadEvent::redirected, address}; }
// A page shown and loaded.
std::vector<Step> shown(const char* address) {
  // `started`, `committed` and `finished` in turn, so the window ends the step showing `address`.
  return {started(address), committed(address), Load{PageLoadEvent::finished, address}};
}

// `opened` comes from the program, `refused` from the navigation hook's answers, and `sent` from
// the program's navigations. `windows` is gathered by probing labels.
struct Outcome {
  std::vector<std::string> opened;     // handed to the browser or the mail program
  std::vector<std::string> windows;    // further app windows, by address
  std::vector<std::string> refused;    // navigations refused
  std::vector<std::string> sent;       // where the policies sent the window
};

// Runs `steps` after the window opened at the workspace's page /p/a, as the program opens it.
class Sequence {
 public:
  // The single workspace is `own`, named `Docs`. The opening load is recorded as the program's
  // own, and then `a` is shown. No row counts that showing of `a` in `sent`: rows that send
  // nowhere expect an empty list.
  Sequence() : program_(Settings{own, {Workspace{own, "Docs"}}}) {
    platform::record_program_load(ledger_);
    for (const Step& step : shown(a)) run(step);
  }

  // Every step runs before the runtime is waited on, so hand-offs and windows opened on other
  // tasks are counted.
  Outcome run(const std::vector<Step>& steps) {
    for (const Step& step : steps) run(step);
    // Waiting here lets queued opens and navigations settle before the outcome is read.
    program_.shell->virtual_runtime().wait_idle();
    Outcome outcome{program_.opened(), {}, refused_, program_.navigations()};
    // The labels are probed as window-1, window-2 and so on. The probing stops at the first label
    // with no window.
    for (std::uint64_t n = 1;; ++n) {
      const auto further = program_.shell->memory_window("window-" + std::to_string(n));
      if (!further) break;
      outcome.windows.push_back(further->state().url->href());
    }
    return outcome;
  }

 private:
  // A landing without a link passes no `PressedLink`.
  static std::optional<platform::PressedLink> link_of(const Landed& landed) {
    if (!landed.link) return std::nullopt;
    return platform::PressedLink{parse_url(*landed.link), landed.form, landed.main_frame};
  }
  // An absent page is passed on as absent, which is how a press in a frame of another site is
  // told.
  void tell(std::uint64_t number, const Landed& landed) {
    std::optional<url::Url> page;
    if (landed.page) page = parse_url(*landed.page);
    platform::record_press_told(ledger_, number, page, link_of(landed));
  }

  void run(const Step& step) {
    // These are the hooks set-up gave the main window, so the rows test the policies every window
    // gets.
    const auto& hooks = program_.main()->spec().hooks;
    if (const auto* press = std::get_if<Press>(&step)) {
      const auto recorded = platform::record_press(ledger_);
      if (recorded && !press->untold) tell(recorded->number, press->landed);
    } else if (const auto* touch = std::get_if<Touch>(&step)) {
      if (!touch->begins) {
        platform::record_touch_end(ledger_, 1);
      } else {
        // The begin is recorded and told at once, under touch id 1, like any press.
        tell(platform::record_touch_begin(ledger_, 1)->number, touch->landed);
      }
    } else if (const auto* told = std::get_if<Told>(&step)) {
      tell(told->number, told->landed);
    } else if (const auto* key = std::get_if<KeyDown>(&step)) {
      if (const auto recorded = platform::record_key_press(ledger_, key->code)) {
        tell(recorded->number, key->landed);
      }
    } else if (const auto* up = std::get_if<KeyUp>(&step)) {
      platform::record_key_release(ledger_, up->code);
    } else if (std::holds_alternative<FocusOut>(step)) {
      platform::record_focus_out(ledger_);
    } else if (std::holds_alternative<ProgramLoad>(step)) {
      platform::record_program_load(ledger_);
    } else if (const auto* navigate = std::get_if<Navigate>(&step)) {
      // The request carries whatever press the ledger ties to this navigation. The hook answers
      // false to refuse, and each refused address is kept in order.
      const auto request = platform::navigation_request(ledger_, parse_url(navigate->address),
                                                        navigate->gesture, navigate->main_frame_redirect);
      if (!hooks.navigation(program_.main(), request)) refused_.emplace_back(navigate->address);
    } else if (const auto* load = std::get_if<Load>(&step)) {
      platform::PageLoadDetails details;
      // Only a start or a redirect asks the ledger for details, so that a redirect carries the
      // press its load started with.
      if (load->event == PageLoadEvent::started) details = platform::load_started(ledger_);
      if (load->event == PageLoadEvent::redirected) details = platform::load_redirected(ledger_);
      hooks.page_load(program_.main(), parse_url(load->address), load->event, details);
    } else if (const auto* request = std::get_if<Request>(&step)) {
      std::optional<url::Url> source;
      if (request->source) source = parse_url(*request->source);
      // Every request is expected to be declined by the hook. A window that does open shows up as
      // a window-n label, and a hand-off shows up in `opened`.
      EXPECT_FALSE(hooks.new_window(platform::new_window_request(
          ledger_, parse_url(request->address), source, request->gesture)));
    }
  }

  // Each field lives only as long as one `Sequence`, so no row's presses or windows reach another
  // row.
  DesktopProgram program_;
  platform::PressLedger ledger_;
  std::vector<std::string> refused_;
};

// Flattens single steps and step lists, such as `shown(a)`, into one list, keeping their order.
template <class... Parts>
std::vector<Step> steps(Parts&&... parts) {
  std::vector<Step> all;
  const auto add = [&](auto&& part) {
    // Only a `std::vector<Step>` is spliced in; every other part becomes one `Step`.
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, std::vector<Step>>) {
      all.insert(all.end(), part.begin(), part.end());
    } else {
      all.emplace_back(part);
    }
  };
  (add(parts), ...);
  return all;
}

using Strings = std::vector<std::string>;

TEST(PressRules, OnePressHandsAtMostOnePageOn) {
  // `in_frame` has no page: a press in a frame of another site. `on_off_link` presses a link to
  // `off` in the workspace page.
  const Landed on_page{};
  const Landed in_frame{std::nullopt};
  const Landed on_off_link{own, off};
  const struct {
    const char* name;
    std::vector<Step> steps;
    Outcome outcome;
  } cases[] = {
      // Pages that leave by themselves.
      {"the opening load's page leaves by script: one hand-off, the window goes back",
       steps(started(off)), {{off}, {}, {}, {a}}},
      {"it leaves again under the same press: nothing more, the front page, then the form",
       steps(started(off), shown(a), started(off), shown(front), started(off)),
       {{off}, {}, {}, {a, front, chooser}}},
      {"a press that started a workspace page lets that page hand off once",
       steps(started(off), shown(a), Press{on_page}, shown(b), started(off2), shown(b), started(off2)),
       {{off, off2}, {}, {}, {a, b, front}}},
      {"a press that started no load still lets the next load hand off",
       steps(started(off), shown(a), started(off), Press{on_page}, started(off2)),
       {{off, off2}, {}, {}, {a, front, a}}},
      {"a redirect carries the press its load started with",
       steps(Press{on_page}, Navigate{go}, started(go), redirected(off), shown(a), started(a), redirected(off)),
       {{off}, {}, {}, {a, front}}},
      // New windows.
      {"a workspace page's request opens one window per press",
       steps(Press{on_page}, Request{b, a}, Request{b, a}, Press{on_page}, Request{b, a}),
       {{}, {b, b}, {}, {}}},
      {"no window without the gesture mark, or for a page of another site asking",
       steps(Press{on_page}, Request{b, a, false}, Request{b, off2}, Press{in_frame}, Request{b, a}),
       {{}, {}, {}, {}}},
      {"thirty requests for another site on one press: one page for the browser",
       [] {
         // One press followed by thirty requests for `off` from `a`. Only the first request hands
         // `off` on, so `opened` holds one entry and no window opens.
         std::vector<Step> all{Press{Landed{}}};
         for (int i = 0; i < 30; ++i) all.emplace_back(Request{off, a});
         return all;
       }(),
       {{off}, {}, {}, {}}},
      {"a frame's requests for another site, on one press in it, and without a press",
       steps(Press{in_frame}, Request{off, off2}, Request{off2, std::nullopt}, Request{off2, off2, false}),
       {{off}, {}, {}, {}}},
      {"a request that names no page opens the very link the press landed on",
       steps(Press{Landed{own, b, false}}, Request{b, std::nullopt}), {{}, {b}, {}, {}}},
      {"a request that names no page and opens another address is refused, and spends nothing",
       steps(Press{Landed{own, b, false}}, Request{"https://docs.example.com/p/popped", std::nullopt},
             Request{b, a}),
       {{}, {b}, {}, {}}},
      {"the focus moved by a key, a frame's request naming no page",
       steps(KeyDown{23, Landed{}}, Request{"https://docs.example.com/p/popped", std::nullopt}),
       {{}, {}, {}, {}}},
      {"a request made before the page saw the latest press carries the one before",
       steps(Press{in_frame}, Press{Landed{}, true}, Request{"https://docs.example.com/p/popped", a},
             Told{3, Landed{}}, Request{b, a}),
       {{}, {b}, {}, {}}},
      {"a frame's timer that hands a page on spends its own press, not the user's next one",
       steps(Press{in_frame}, Press{Landed{}, true}, Request{off, off2}, Told{3, Landed{}}, Request{b, a}),
       {{off}, {b}, {}, {}}},
      {"a frame's later handler takes no press it did not land on",
       steps(Press{in_frame}, Press{on_page}, Request{"https://docs.example.com/p/popped", std::nullopt},
             Request{b, a}),
       {{}, {b}, {}, {}}},
      // Links pressed in the workspace's page.
      {"a pressed link to another site goes to the browser before its request; the window stays",
       steps(Press{on_off_link}, Navigate{off}), {{off}, {}, {off}, {}}},
      {"the page's script follows the pressed link again: nothing more",
       steps(Press{on_off_link}, Navigate{off}, Navigate{off}), {{off}, {}, {off, off}, {}}},
      {"a pressed link whose request already went to the browser by script",
       steps(Press{on_off_link}, Request{off, a}, Navigate{off}), {{off}, {}, {off}, {}}},
      {"a pressed form that sends its query to another site",
       steps(Press{Landed{own, off, true, true}}, Navigate{"https://files.example.net/x?q=1"}),
       {{"https://files.example.net/x?q=1"}, {}, {"https://files.example.net/x?q=1"}, {}}},
      {"a pressed link that opens in a frame of the page, or one in a frame of another site",
       steps(Press{Landed{own, off, false}}, Navigate{off}, Press{Landed{frame, off}}, Navigate{off}),
       {{}, {}, {}, {}}},
      {"a script's navigation to another site, which no press names, loads and goes back",
       steps(Press{on_page}, Navigate{off}, started(off)), {{off}, {}, {}, {a}}},
      {"a pressed workspace link loads in the window",
       steps(Press{Landed{own, b}}, Navigate{b}, started(b)), {{}, {}, {}, {}}},
      // Redirects of the main frame, refused before their request.
      {"a pressed short link that the server sends to another site",
       steps(Press{Landed{own, go}}, Navigate{go}, started(go), Navigate{off, true, true}),
       {{off}, {}, {off}, {a}}},
      {"a redirect of the page shown, which left under the same press",
       steps(Press{Landed{own, go}}, Navigate{go}, started(go), Navigate{off, true, true}, started(a),
             Navigate{off, false, true}),
       {{off}, {}, {off, off}, {a, front}}},
      {"a frame's redirect to another site goes on",
       steps(Press{on_page}, Navigate{off, true, false}), {{}, {}, {}, {}}},
      // Loads the program starts on the user's behalf.
      {"after a hand-off, a load of the program's for the user hands the provider on",
       steps(Press{on_off_link}, Navigate{off}, ProgramLoad{}, Navigate{b}, started(b),
             Navigate{provider, false, true}),
       {{off, provider}, {}, {off, provider}, {a}}},
      {"the same without the earlier hand-off",
       steps(ProgramLoad{}, Navigate{b}, started(b), Navigate{provider, false, true}),
       {{provider}, {}, {provider}, {a}}},
      {"after a page left by itself, a load of the program's for the user hands off again",
       steps(started(off), shown(a), ProgramLoad{}, started(b), redirected(provider)),
       {{off, provider}, {}, {}, {a, a}}},
      {"the program's own way back hands nothing on",
       steps(started(off), shown(a), started(a), redirected(provider)), {{off}, {}, {}, {a, front}}},
      // Mail links.
      {"a pressed mail link, and a script's mail links under one press",
       steps(Press{Landed{own, "mailto:a@example.com"}}, Navigate{"mailto:a@example.com"},
             Navigate{"mailto:b@example.com"}, Press{on_page}, Navigate{"mailto:c@example.com", false},
             Navigate{"mailto:d@example.com", false}),
       {{"mailto:a@example.com", "mailto:c@example.com"}, {}, {"mailto:a@example.com", "mailto:b@example.com",
        "mailto:c@example.com", "mailto:d@example.com"}, {}}},
      // Keys.
      {"a held key counts once, however often it repeats",
       steps(started(off), shown(a), KeyDown{116, on_page}, started(off), shown(a), KeyDown{116, on_page},
             started(off), shown(a), KeyDown{116, on_page}, started(off)),
       {{off, off}, {}, {}, {a, a, front, chooser}}},
      {"a key counts again once released, or once the view lost the focus",
       steps(started(off), shown(a), KeyDown{116, on_page}, KeyUp{116}, KeyDown{116, on_page},
             started(off), shown(a), FocusOut{}, KeyDown{116, on_page}, started(off)),
       {{off, off, off}, {}, {}, {a, a, a}}},
      // Touches.
      {"a tap is a press: it opens the link it landed on, once",
       steps(Touch{true, Landed{own, b, false}}, Press{Landed{own, b, false}}, Request{b, std::nullopt},
             Touch{false, {}}, Request{b, std::nullopt}, Press{Landed{own, b, false}}, Request{b, std::nullopt}),
       {{}, {b, b}, {}, {}}},
      {"two keys held together are two presses, and a request carries the latest",
       steps(KeyDown{38, Landed{own, b, false}}, KeyDown{39, Landed{own, b, false}}, Request{b, std::nullopt},
             Request{b, std::nullopt}, KeyUp{38}, KeyDown{38, Landed{own, b, false}}, Request{b, std::nullopt}),
       {{}, {b, b}, {}, {}}},
  };
  // Each row gets a fresh `Sequence`, so it starts from the same opened window at `a`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sequence sequence;
    const Outcome outcome = sequence.run(c.steps);
    EXPECT_EQ(outcome.opened, c.outcome.opened) << "handed on";
    EXPECT_EQ(outcome.windows, c.outcome.windows) << "app windows";
    EXPECT_EQ(outcome.refused, c.outcome.refused) << "refused";
    EXPECT_EQ(outcome.sent, c.outcome.sent) << "the window sent";
  }
}

// The engine emulates a button press for a tap, between the touch's begin and end, through the
// view: one press, not two, so that a tap hands on no more than a click.
TEST(PressRules, ATouchAndTheButtonPressTheEngineEmulatesForItAreOnePress) {
  // Touch id 7 is begun. The button press emulated while the touch is held records nothing.
  platform::PressLedger ledger;
  ASSERT_TRUE(platform::record_touch_begin(ledger, 7));
  EXPECT_FALSE(platform::record_press(ledger));
  platform::record_touch_end(ledger, 7);
  EXPECT_TRUE(platform::record_press(ledger));
  // Two presses count here: the touch and the press after it ended. The refused press is not
  // counted.
  EXPECT_EQ(ledger.count, 2u);
}

TEST(PressRules, AFormsActionMatchesWhateverQueryItSends) {
  // The form's action keeps matching when the query changes or goes away. For both, a fragment on
  // the pressed address does not stop a match, while another path or port does. A plain link
  // matches only without a new query.
  const platform::PressedLink form{parse_url("https://files.example.net/x?old=1#f"), true, true};
  const platform::PressedLink link{parse_url("https://files.example.net/x#f"), false, true};
  EXPECT_TRUE(platform::follows(form, parse_url("https://files.example.net/x?q=1")));
  EXPECT_TRUE(platform::follows(form, parse_url("https://files.example.net/x")));
  EXPECT_FALSE(platform::follows(form, parse_url("https://files.example.net/y?q=1")));
  EXPECT_TRUE(platform::follows(link, parse_url("https://files.example.net/x")));
  EXPECT_FALSE(platform::follows(link, parse_url("https://files.example.net/x?q=1")));
  EXPECT_FALSE(platform::follows(link, parse_url("https://files.example.net:444/x")));
}

}  // namespace
}  // namespace mivon
