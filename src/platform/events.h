#pragma once

// Events the shell delivers to the program's hooks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/geometry.h"
#include "url/url.h"

namespace mivon::platform {

struct RunEvent {
  enum class Kind { ready, exit_requested, exit, reopen, other };
  Kind kind = Kind::other;
  // For reopen: whether the application has any visible window.
  bool has_visible_windows = false;
};

// Given with a close request; a hook that calls prevent() keeps the window open.
class CloseRequest {
 public:
  CloseRequest() : prevented_(std::make_shared<bool>(false)) {}
  void prevent() const { *prevented_ = true; }
  bool prevented() const { return *prevented_; }

 private:
  std::shared_ptr<bool> prevented_;
};

struct WindowEvent {
  enum class Kind { resized, moved, close_requested, destroyed, focused, unfocused, other };
  Kind kind = Kind::other;
  PhysicalSize size;          // resized
  PhysicalPosition position;  // moved
  CloseRequest close;         // close_requested
};

// A load in a window's main frame: it starts at an address, a server's redirect takes it on to
// another (redirected), its page replaces the old one, which the user then sees (committed), and
// it finishes loading; or it fails, which a load stopped for another one does not count as.
enum class PageLoadEvent { started, redirected, committed, finished, failed };

// What the view's page told of a link or form that a press of the user's landed on.
struct PressedLink {
  // The link's address, or the form's action.
  url::Url address;
  // A form: what it submits goes to its action with a query of its own (GET) or none (POST).
  bool form = false;
  // Following it goes to the view's main frame: it lies in the top page and names no other
  // frame or window, or it names the top.
  bool main_frame = false;
};

// A press of the user's in the view (a mouse button, a key as it goes down, a touch as it
// begins), or a load that the program starts on the user's behalf, which counts as one. Each
// hands at most one page on, to the browser, the mail program or a further window. Shared
// between the shell's press ledger and the hooks it hands it to, on the main thread only.
struct Press {
  std::uint64_t number = 0;
  // A load the program started on the user's behalf: it landed in no page.
  bool by_program = false;
  // Whether the view's page has told where the press landed; the page tells before it sees
  // the press, so nothing the press makes the page do reaches the shell before this.
  bool told = false;
  // The page (its origin) the press landed in, under the pointer or holding the keyboard focus;
  // none for a frame of another site, whose page the shell cannot read, or nowhere known.
  std::optional<url::Url> page;
  // The link or form under the pointer or holding the focus in that page, when there is one.
  std::optional<PressedLink> link;
  // Whether it has handed a page on already.
  bool spent = false;
};
using PressRef = std::shared_ptr<Press>;

// Spends the press for one page handed on: true when it had handed none on yet.
inline bool spend(Press& press) { return !std::exchange(press.spent, true); }

// What the shell tells of a page load besides its address.
struct PageLoadDetails {
  // started and redirected: the press the load carries: the user's press (or the program's load
  // on their behalf) that came since the window's previous load started, or else the one the
  // previous load carried, since a page that leaves by itself carries no press of its own. None
  // when the window has had none.
  PressRef press;
  // A page whose address names no site of its own (about:, data:): the page that made it, as far
  // as the engine tells.
  std::optional<url::Url> made_by;
};

// What a window's page is called: its own title, and, while the view shows the engine's page
// telling that a load failed (a page without a title), the address whose load failed.
struct PageTitle {
  std::string text;
  std::optional<url::Url> failed_address;
};

// A web view's question before it goes to an address (by a link, a form, a script, a redirect),
// in the main frame or in another frame, before any request leaves for it.
struct NavigationRequest {
  url::Url address;
  // A server's redirect of the main frame's load, to be followed by a request to `address`.
  bool main_frame_redirect = false;
  // The navigation follows the link or form of the view's main frame that `press` landed on.
  bool pressed_link = false;
  // The press the navigation carries: the pressed link's, the main frame's load's for its
  // redirect, else the one a load starting now would carry.
  PressRef press;
};

// A page's request for a new window.
struct NewWindowRequest {
  url::Url address;
  // The page that asked (its address, or only its origin), when the shell can tell; a page can
  // hide itself, never pass for another.
  std::optional<url::Url> source;
  // With the engine's mark of a user's gesture: the latest press that the view's page had seen
  // when it asked; none without the mark. A request made before the page saw a press never
  // carries it.
  PressRef press;
  // The request opens the very link or form that `press` landed on.
  bool opens_pressed_link = false;
};

// A download as the web view reports it.
struct DownloadEvent {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  url::Url url;
  // requested: the proposed destination, which the hook may change.
  std::filesystem::path destination;
  // finished: the saved file, when there is one, and whether the download succeeded.
  std::optional<std::filesystem::path> path;
  bool success = false;
};

struct MenuEvent {
  std::string id;
  // The window a pointer chose it over (the mouse's back button, Ctrl with the wheel); none for
  // the menu and its keys, which act on the focused window.
  std::optional<std::string> window;
};

}  // namespace mivon::platform
