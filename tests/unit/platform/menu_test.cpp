/*
 * Checks that accelerator text parses into modifier flags plus a normalized key name, that
 * malformed text is refused, and that the menu layer refuses ids, labels and bars the toolkit
 * cannot take.
 */
#include <gtest/gtest.h>

#include "platform/menu.h"

namespace mivon::platform {
namespace {

struct Parsed {
  const char* text;
  Accelerator expected;
};

TEST(ParseAccelerator, ModifiersAndKeys) {
  // Flags run control, super, shift, alt, then the key. Names match in any case and keys come out
  // normalized: n becomes N, a second + becomes Plus, and Option means alt. Cmd alone means super,
  // while CmdOrCtrl means control.
  const Parsed cases[] = {
      {"CmdOrCtrl+Shift+O", {true, false, true, false, "O"}},
      {"CmdOrCtrl+R", {true, false, false, false, "R"}},
      {"cmdorctrl+shift+n", {true, false, true, false, "N"}},
      {"Cmd+[", {false, true, false, false, "["}},
      {"Cmd+]", {false, true, false, false, "]"}},
      {"CmdOrCtrl+0", {true, false, false, false, "0"}},
      {"CmdOrCtrl+=", {true, false, false, false, "="}},
      {"CmdOrCtrl+-", {true, false, false, false, "-"}},
      {"Ctrl++", {true, false, false, false, "Plus"}},
      {"Alt+Left", {false, false, false, true, "Left"}},
      {"Option+right", {false, false, false, true, "Right"}},
      {"Super+F11", {false, true, false, false, "F11"}},
      {"Escape", {false, false, false, false, "Escape"}},
      {"browserback", {false, false, false, false, "BrowserBack"}},
      {"Shift+BrowserRefresh", {false, false, true, false, "BrowserRefresh"}},
  };
  for (const Parsed& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseAccelerator, RefusesWhatIsNoAccelerator) {
  // Refused: no key, a bare modifier, a trailing plus, an unknown modifier, two keys, a key before
  // a modifier, F0 and F25, a non-ASCII key and an unknown name.
  for (const char* text : {"", "CmdOrCtrl", "CmdOrCtrl+", "Hyper+N", "CmdOrCtrl+N+M", "N+Shift",
                           "CmdOrCtrl+F0", "CmdOrCtrl+F25", "CmdOrCtrl+\xc3\xa9", "Ctrl+Banana"}) {
    EXPECT_FALSE(parse_accelerator(text).ok()) << text;
  }
}

TEST(MenuLayer, RefusesItemsTheToolkitCannotTake) {
  EXPECT_FALSE(custom_item("", "Text", true, std::nullopt).ok());
  // The length argument keeps the NUL byte inside the label; a separator directly in a menu bar is
  // refused as well.
  EXPECT_FALSE(custom_item("id", std::string("a\0b", 3), true, std::nullopt).ok());
  EXPECT_FALSE(custom_item("id", "\xff", true, std::nullopt).ok());
  EXPECT_FALSE(submenu("\xff", {}).ok());
  EXPECT_FALSE(menu_bar({separator()}).ok());
  EXPECT_TRUE(custom_item("id", "Text\u2026", true, std::nullopt).ok());
}

}  // namespace
}  // namespace mivon::platform
