/*
 * Parses accelerator strings and builds menu items, and each builder refuses what the menu layer
 * cannot show. parse_accelerator splits the text at "+" and matches each piece against the
 * modifier names, or else against key_name, which gives a key its canonical spelling. custom_item,
 * submenu and menu_bar check ids and texts with is_text and check the bar's shape, and they report
 * failure through fail as a Result.
 */
#include "platform/menu.h"

#include <array>
#include <cctype>

#include "url/utf8.h"

namespace mivon::platform {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Case is folded only for ASCII letters, byte by byte: "ctrl" matches "Ctrl", and strings of
  // different lengths never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

constexpr std::array<std::string_view, 26> named_keys = {
    "Left", "Right", "Up",  "Down",   "Home",   "End",   "PageUp", "PageDown",
    "Tab",  "Space", "Enter", "Escape", "Backspace", "Delete", "Insert", "Plus",
    // The numeric keypad's, apart from the main keyboard's keys of the same sign.
    "Numpad0", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
    "NumpadEnter",
    // The browser keys that many keyboards have, named as pages know them.
    "BrowserBack", "BrowserForward", "BrowserRefresh"};

// The key's canonical spelling, or nothing when the menu layer has no such key.
std::optional<std::string> key_name(std::string_view text) {
  if (text.size() == 1) {
    const auto c = static_cast<unsigned char>(text[0]);
    // Space, control bytes, DEL and every non-ASCII byte are refused; the space key goes by the
    // name "Space".
    if (c <= ' ' || c >= 0x7f) return std::nullopt;
    // Letters come out upper case: "n" gives "N", while "[" or "+" stay as they are.
    return std::string(1, static_cast<char>(std::toupper(c)));
  }
  // The match ignores case but returns the list's spelling, so "pageup" gives "PageUp".
  for (const std::string_view name : named_keys) {
    if (same_name(text, name)) return std::string(name);
  }
  if (same_name(text, "Return")) return "Enter";
  if (same_name(text, "Esc")) return "Escape";
  // Function keys run from "F1" to "F24" in either case; "F0", "F01" and "F25" are refused below,
  // and "F100" by its length.
  if (text.size() >= 2 && text.size() <= 3 && (text[0] == 'F' || text[0] == 'f')) {
    int number = 0;
    for (const char c : text.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24 && text[1] != '0') {
      std::string name = "F";  // appended in place: g++ 12 misreports `"F" + text` at -O3
      name += std::to_string(number);
      return name;
    }
  }
  return std::nullopt;
}

bool is_text(const std::string& text) {
  return url::utf8_sanitize(text) == text && text.find('\0') == std::string::npos;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (start < text.size()) {
    // A "+" right where a piece begins is the key "+" itself.
    std::size_t plus = text.find('+', text[start] == '+' ? start + 1 : start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view piece = text.substr(start, plus - start);
    // This is checked before the piece is matched, so anything after the key fails, whether a
    // modifier or a second key.
    if (key) return fail("invalid accelerator \"" + std::string(text) + "\": a key must come last");
    if (same_name(piece, "CmdOrCtrl") || same_name(piece, "CommandOrControl") ||
        same_name(piece, "Ctrl") || same_name(piece, "Control")) {
      accelerator.control = true;
    } else if (same_name(piece, "Cmd") || same_name(piece, "Command") || same_name(piece, "Super") ||
               same_name(piece, "Meta")) {
      accelerator.super = true;
    } else if (same_name(piece, "Shift")) {
      accelerator.shift = true;
    } else if (same_name(piece, "Alt") || same_name(piece, "Option")) {
      accelerator.alt = true;
    } else if (auto name = key_name(piece)) {
      key = std::move(*name);
    } else {
      return fail("invalid accelerator \"" + std::string(text) + "\": unknown key \"" +
                  std::string(piece) + "\"");
    }
    if (plus == text.size()) break;
    start = plus + 1;
    // A trailing "+", as in "Ctrl+", leaves no piece to be the key.
    if (start == text.size()) return fail("invalid accelerator \"" + std::string(text) + "\": no key");
  }
  // Reached by an empty text or by modifiers alone, such as "Shift".
  if (!key) return fail("invalid accelerator \"" + std::string(text) + "\": no key");
  // The key "+" is stored as "Plus", the spelling the named list gives, so "Ctrl++" and
  // "Ctrl+Plus" make equal accelerators.
  accelerator.key = *key == "+" ? "Plus" : std::move(*key);
  return accelerator;
}

Result<MenuItem> custom_item(std::string id, std::string text, bool enabled,
                             std::optional<Accelerator> accelerator) {
  if (id.empty()) return fail("invalid menu item: empty id");
  // The text may be empty; only the id must hold characters.
  if (!is_text(id) || !is_text(text)) return fail("invalid menu item: not UTF-8 text without NUL");
  MenuItem item;
  item.kind = MenuItem::Kind::custom;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  // At most one accelerator comes from here; without one, the item has none.
  if (accelerator) item.accelerators.push_back(std::move(*accelerator));
  return item;
}

MenuItem standard_item(StandardItem which) {
  MenuItem item;
  item.kind = MenuItem::Kind::standard;
  item.standard = which;
  return item;
}

MenuItem about_item(AboutInfo about) {
  MenuItem item = standard_item(StandardItem::about);
  item.about = std::move(about);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::separator;
  return item;
}

Result<MenuItem> submenu(std::string title, std::vector<MenuItem> items) {
  // Only the title is checked here, and the items keep whatever checks their own constructors
  // made.
  if (!is_text(title)) return fail("invalid submenu title: not UTF-8 text without NUL");
  MenuItem item;
  item.kind = MenuItem::Kind::submenu;
  item.text = std::move(title);
  item.items = std::move(items);
  return item;
}

Result<Menu> menu_bar(std::vector<MenuItem> submenus) {
  for (const MenuItem& item : submenus) {
    // An empty list passes and gives an empty menu.
    if (item.kind != MenuItem::Kind::submenu) return fail("invalid menu bar: it holds only submenus");
  }
  return Menu{std::move(submenus)};
}

}  // namespace mivon::platform
