/*
 * Runs the desktop half of a browser sign-in. start_sign_in turns 32 random bytes into a base64url
 * verifier, keeps it with the workspace, the settled next path and the start time in the Desktop's
 * pending_sign_in slot, and opens the workspace's /sign-in/desktop page with the verifier's
 * SHA-256 challenge in the query. When the user pastes the code back, finish_sign_in checks its
 * form and complete_sign_in empties the slot, checks the workspace and the time limit, and sends a
 * window to the finish page. The helpers above them trim white space, refuse control characters
 * and keep next to a path on the same origin.
 */
#include "sign_in/sign_in.h"

#include <sodium.h>

#include <array>
#include <cassert>
#include <vector>

#include "url/form_urlencoded.h"
#include "windows/app_windows.h"
#include "workspace/address.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

// 32 bytes encode to 43 base64url characters (32 × 4 / 3, rounded up, with no padding), which
// become the verifier.
constexpr std::size_t verifier_bytes = 32;
constexpr std::size_t longest_code = 200;

// Unicode White_Space, as UTF-8.
constexpr std::string_view white_space[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_white_space(std::string_view text) {
  // Passes repeat until one trims nothing, since removing one kind can expose another: for "
  // \tx\n" the first pass removes "\n" and " ", the second removes "\t", and the third finds
  // nothing, leaving "x".
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const std::string_view space : white_space) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// ASCII only; where char is signed, bytes of 0x80 and above are negative and fall outside every
// range.
bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// C0 controls, DEL, and the C1 controls as UTF-8.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // A lone 0xC2 as the last byte is not counted, because there is no following byte to check.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Resolving an absolute path against an http or https origin cannot fail.
url::Url join_path(const url::Url& workspace, std::string_view path) {
  // The assert only acts in debug builds; otherwise a failed resolve falls back to the workspace
  // URL itself.
  auto joined = workspace.resolve(path);
  assert(joined && "a path joins onto an origin");
  return joined ? *joined : workspace;
}

}  // namespace

json::Value sign_in_start_to_json(const SignInStart& start) {
  json::Value value = json::Value::object();
  value["address"] = start.address;
  value["opened"] = start.opened;
  return value;
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes a terminating NUL, which the resize cuts off again: 32 bytes give
  // 43 characters plus the NUL.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.find('\0'));
  return text;
}

std::string make_challenge(std::string_view verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  // The verifier's text, meaning its base64url characters and not the random bytes behind it, is
  // what gets hashed.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return encode_base64url(digest);
}

std::string settle_next(const std::optional<std::string>& next) {
  // "/a/b" is kept, while "settings", "//evil.example" and "/\evil.example" all become "/": only a
  // single leading slash passes.
  if (!next || next->empty() || (*next)[0] != '/') return "/";
  if (next->size() > 1 && ((*next)[1] == '/' || (*next)[1] == '\\')) return "/";
  if (has_control_character(*next)) return "/";
  return *next;
}

std::optional<std::string> validate_sign_in_code(std::string_view text) {
  const std::string_view code = trim_white_space(text);
  // The length limit is counted in bytes after trimming, so surrounding white space never counts
  // toward the 200.
  if (code.empty() || code.size() > longest_code) return std::nullopt;
  for (const char c : code) {
    if (!is_code_character(c)) return std::nullopt;
  }
  return std::string(code);
}

Result<SignInStart> start_sign_in(const platform::App& app,
                                  const std::optional<std::string>& next) {
  const auto desktop = app.state<Desktop>();
  const auto workspace = get_current_workspace_url(*desktop);
  if (!workspace) return fail("Choose a workspace before signing in.");

  // The secure random source is asked in requests of at most 256 bytes; 32 is one request.
  const auto bytes = app->random_bytes(verifier_bytes);
  if (!bytes) return Error{bytes.error()};
  // Fewer bytes than asked would give a shorter verifier, so a short read fails.
  if (bytes->size() != verifier_bytes) return fail("the secure random source gave too few bytes");

  PendingSignIn pending;
  pending.workspace = *workspace;
  pending.verifier = encode_base64url(*bytes);
  pending.next = settle_next(next);
  pending.started_at = app->runtime().now();

  url::Url address = join_path(*workspace, "/sign-in/desktop");
  // The query is replaced as a whole, so it carries the challenge and nothing else.
  address.set_query(url::serialize_form_urlencoded({{"challenge", make_challenge(pending.verifier)}}));

  // Any earlier pending sign-in is overwritten, so only the latest start can be finished.
  desktop->pending_sign_in.with([&](auto& slot) { slot = std::move(pending); });

  SignInStart start;
  start.address = address.href();
  // A browser that fails to open is reported through opened and is not an error; the address is
  // still returned.
  start.opened = app->opener().open_url(start.address).ok();
  return start;
}

Result<void> finish_sign_in(const platform::App& app, std::string_view code) {
  const auto trimmed = validate_sign_in_code(code);
  if (!trimmed) return fail("That code doesn't look right. Copy it again from your browser.");
  return complete_sign_in(app, *trimmed);
}

Result<void> complete_sign_in(const platform::App& app, const std::string& code) {
  const auto desktop = app.state<Desktop>();
  // Taking the record and resetting the slot under one lock lets each start be finished at most
  // once; since the slot is emptied before the checks below, any failure after this point needs a
  // new start.
  auto pending = desktop->pending_sign_in.with([](auto& slot) {
    std::optional<PendingSignIn> taken = std::move(slot);
    slot.reset();
    return taken;
  });
  if (!pending) return fail("Start signing in from the Mivon app first.");

  const auto current = get_current_origin(*desktop);
  // Serialised origins are compared as strings, so a workspace change made since the start refuses
  // the code.
  if (!current || *current != serialize_origin(pending->workspace)) {
    return fail("You switched workspaces while signing in. Start again.");
  }

  const platform::Window window = get_focused_or_main_window(app);
  if (!window) return fail("Open a Mivon window first.");

  const runtime::Uptime now = app->runtime().now();
  const runtime::Uptime elapsed =
      now > pending->started_at ? now - pending->started_at : runtime::Uptime::zero();
  // Example: started at 100 s and finished at 1001 s, elapsed is 901 s, which is more than 900, so
  // the sign-in fails.
  if (elapsed > sign_in_limit) return fail("That sign-in took too long. Start again from the app.");

  url::Url address = join_path(pending->workspace, "/sign-in/desktop/finish");
  address.set_query(std::nullopt);
  // The values go in the fragment, which a browser does not send to the server in the request; the
  // query is cleared so no stale query from the workspace URL remains.
  address.set_fragment(url::serialize_form_urlencoded(
      {{"code", code}, {"verifier", pending->verifier}, {"next", pending->next}}));
  // A failed navigation is returned unchanged, and the window is only brought to the front after a
  // success.
  if (auto navigated = window->navigate(address, platform::LoadBy::user); !navigated) return navigated;
  bring_to_front(window);
  return success();
}

bool may_sign_in(const Desktop& desktop, const std::optional<std::string>& page_origin) {
  // A page with no origin, meaning one of the program's own pages, is refused here.
  if (!page_origin) return false;
  const auto current = get_current_origin(desktop);
  return current && *current == *page_origin;
}

}  // namespace mivon
