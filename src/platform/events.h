#pragma once

// Events the shell delivers to the program's hooks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// What the shell tells of a page load besides its address.
struct PageLoadDetails {
  // started and redirected: a press of the user's in the view (mouse button or key) came after the
  // window's previous load had started, so this load is taken as the user's own doing.
  bool user_action = false;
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

// A page's request for a new window.
struct NewWindowRequest {
  url::Url address;
  // The page that asked (its address, or only its origin), when the shell can tell; a page can
  // hide itself, never pass for another.
  std::optional<url::Url> source;
  // Whether a press of the user's in the web view (mouse button or key) came with the request,
  // one that no earlier request has taken.
  bool fresh_user_action = false;
  // With a fresh user action: the page (its origin) that the press went to, as the shell saw it
  // when the press landed (under the pointer, or holding the keyboard focus); none when the press
  // went into a frame the shell cannot read, or nowhere it can tell.
  std::optional<url::Url> pressed_page;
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
