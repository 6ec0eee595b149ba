#pragma once

// Browser sign-in: a one-time verifier kept in memory, its challenge handed to the default
// browser, and the finish page loaded in a window once the code comes back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "platform/app.h"
#include "state/desktop.h"

namespace mivon {

// How long a started sign-in may be finished, on the uptime clock.
inline constexpr runtime::Uptime sign_in_limit = std::chrono::seconds(900);

// The reply of start_sign_in.
struct SignInStart {
  std::string address;  // what was handed to the browser
  bool opened = false;  // whether the opener reported success
};

// {"address", "opened"}, in this order.
json::Value sign_in_start_to_json(const SignInStart& start);

// URL-safe base64 without trailing "=".
std::string encode_base64url(std::span<const std::uint8_t> bytes);

// The S256 challenge: the SHA-256 digest of the verifier's bytes, encoded as the verifier is.
std::string make_challenge(std::string_view verifier);

// The in-app path to open after sign-in: the argument when it is a path on this origin, else "/".
// Any control character refuses it, since a URL parser drops tabs and line breaks and
// "/\t/evil.example" would then resolve to another host.
std::string settle_next(const std::optional<std::string>& next);

// The code without white space around it, when it is 1 to 200 of A-Z, a-z, 0-9, "-" and "_".
std::optional<std::string> validate_sign_in_code(std::string_view text);

// Main thread. Keeps a new pending sign-in for the current workspace and opens its sign-in page
// in the default browser.
Result<SignInStart> start_sign_in(const platform::App& app, const std::optional<std::string>& next);

// Main thread. Checks the code's form, then completes the pending sign-in.
Result<void> finish_sign_in(const platform::App& app, std::string_view code);

// Main thread. Takes the pending sign-in (whatever follows) and loads the finish page, carrying
// the code, the verifier and the next page in its fragment, in the focused or main window.
Result<void> complete_sign_in(const platform::App& app, const std::string& code);

// Whether a page of `page_origin` (none for the program's own pages) may start or finish a
// sign-in: only the current workspace's own pages may, so that another granted server cannot
// take the current workspace's challenge or finish a sign-in into an account of its choosing.
bool may_sign_in(const Desktop& desktop, const std::optional<std::string>& page_origin);

}  // namespace mivon
