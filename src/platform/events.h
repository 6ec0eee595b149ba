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

enum class PageLoadEvent { started, finished };

// A page's request for a new window.
struct NewWindowRequest {
  url::Url address;
  // The page that asked (its address, or only its origin), when the shell can tell; a page can
  // hide itself, never pass for another.
  std::optional<url::Url> source;
  // Whether a press of the user's in the web view (mouse button or key) came with the request,
  // one that no earlier request has taken.
  bool fresh_user_action = false;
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
