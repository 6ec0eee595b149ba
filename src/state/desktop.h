#pragma once

// The program's shared run-time state. Every mutable field has a lock of its own and no code path
// holds two of them at once; the counters are atomic.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "base/locked.h"
#include "url/url.h"
#include "state/settings.h"

namespace mivon {

// A started browser sign-in, held in memory only.
struct PendingSignIn {
  url::Url workspace;  // the workspace's origin as a URL
  std::string verifier;
  std::string next;  // never empty
  runtime::Uptime started_at{};
};

// A file path as its list of components: repeated separators, a trailing separator and interior
// "." pieces do not count; nothing else is folded or resolved.
using PathComponents = std::vector<std::string>;

// Where a window goes when its page leaves for another site: the page it showed last, the current
// workspace's front page, or the start page's address form (or the start page, with no workspace).
enum class WayBack { shown_page, front_page, chooser };

struct SentBack {
  std::uint64_t press = 0;
  WayBack way = WayBack::shown_page;
  bool operator==(const SentBack&) const = default;
};

struct Desktop {
  Desktop(std::filesystem::path file, Settings initial)
      : workspaces_file(std::move(file)), settings(std::move(initial)) {}

  const std::filesystem::path workspaces_file;
  Locked<Settings> settings;
  Locked<std::optional<url::Url>> start_page;
  Locked<std::set<std::string>> allowed_origins;
  Locked<std::optional<PendingSignIn>> pending_sign_in;
  Locked<std::set<PathComponents>> downloads;
  // Per window, the last workspace page it showed.
  Locked<std::map<std::string, url::Url>> page_urls;
  // Per window, where it went back to the last time a page left it for another site, and the
  // number of the press (in that window's press ledger) that the leaving load carried: a page
  // that leaves again under the same press sends the window a step further back, so that it
  // settles on a page that stays.
  Locked<std::map<std::string, SentBack>> sent_back;
  Locked<std::map<std::string, double>> zoom_levels;
  std::atomic<std::uint64_t> window_counter{0};
  std::atomic<std::uint64_t> navigation_generation{0};
};

std::optional<url::Url> get_start_page_url(const Desktop& desktop);

// Drops what is kept per window for a window that is gone: labels are never reused, so nothing
// would read it again, and a long day of windows would otherwise keep every one.
void forget_window_state(Desktop& desktop, const std::string& label);

}  // namespace mivon
