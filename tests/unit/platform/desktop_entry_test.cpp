#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/desktop_entry.h"
#include "support/scratch_folder.h"

namespace mivon::platform {
namespace {

TEST(DesktopEntry, ExecArgumentsAreBareUnlessTheFormatReservesACharacter) {
  const struct {
    std::string path;
    std::string command;
  } cases[] = {
      {"/opt/mivon-desktop/bin/mivon-desktop", "/opt/mivon-desktop/bin/mivon-desktop"},
      {"/opt/my apps/bin/m", R"("/opt/my apps/bin/m")"},
      // Inside quotes `"`, backtick, `$` and `\` take a backslash; then every backslash of the
      // value is doubled, as the format's strings are escaped.
      {"/opt/$HOME/m", R"("/opt/\\$HOME/m")"},
      {"/opt/\"q\"/m", R"("/opt/\\"q\\"/m")"},
      {"/opt/`id`/m", R"("/opt/\\`id\\`/m")"},
      {"/opt/back\\slash/m", R"("/opt/back\\\\slash/m")"},
      {"/opt/it's/m", R"("/opt/it's/m")"},
      {"/opt/a;b/m", R"("/opt/a;b/m")"},
      // Line breaks, tabs and carriage returns stay inside the quotes as the strings' escapes: the
      // value never ends its line.
      {"/opt/a\nExec=evil #/m", R"("/opt/a\nExec=evil #/m")"},
      {"/opt/a\tb/m", R"("/opt/a\tb/m")"},
      {"/opt/a\rb/m", R"("/opt/a\rb/m")"},
      // With "%", the shell runs the program from its argument, "%%" undone by then.
      {"/opt/100%/m", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" /opt/100%%/m)"},
      {"/opt/%u \n$/m", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/opt/%%u \n\\$/m")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_command(c.path), c.command) << c.path;
}

TEST(DesktopEntry, TheOwnEntryNamesTheExecutableAndCarriesTheMarker) {
  const std::string installed =
      "[Desktop Entry]\nType=Application\nName=Mivon\nExec=/old/place/bin/mivon-desktop %u\n"
      "MimeType=x-scheme-handler/mivon;\n\n[Desktop Action New]\nExec=/old/place/bin/mivon-desktop --new\n";
  const auto own = own_desktop_entry(installed, "/opt/new place/bin/mivon-desktop");
  ASSERT_TRUE(own);
  EXPECT_EQ(*own,
            "[Desktop Entry]\nType=Application\nName=Mivon\nExec=\"/opt/new place/bin/mivon-desktop\" %u\n"
            "X-Mivon-Written-By-Program=true\nMimeType=x-scheme-handler/mivon;\n\n[Desktop Action New]\n"
            "Exec=/old/place/bin/mivon-desktop --new\n");
  EXPECT_TRUE(is_own_desktop_entry(*own));
  // Rewriting an own entry for a moved executable keeps one marker.
  const auto again = own_desktop_entry(*own, "/opt/m/bin/mivon-desktop");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("X-Mivon-Written-By-Program=true"), again->rfind("X-Mivon-Written-By-Program=true"));

  EXPECT_FALSE(is_own_desktop_entry(installed));
  EXPECT_FALSE(is_own_desktop_entry("Comment=X-Mivon-Written-By-Program=true\n"));
  EXPECT_FALSE(own_desktop_entry("[Desktop Entry]\nName=Mivon\n", "/m"));
}

// The format's values are UTF-8: a path of other bytes cannot be named in an entry at all.
TEST(DesktopEntry, OnlyAUtf8PathCanBeNamed) {
  const std::pair<std::string, bool> cases[] = {
      {"/opt/mivon-desktop/bin/mivon-desktop", true},
      {"/home/ren\xc3\xa9/Programme/\xe6\x96\x87\xe6\x9b\xb8/bin/mivon-desktop", true},
      {"/home/u/\xf0\x9f\x93\x84 docs/bin/mivon-desktop", true},
      {"/home/u/caf\xe9/bin/mivon-desktop", false},     // Latin-1
      {"/home/u/\xff\xfe/bin/mivon-desktop", false},
      {"/home/u/\xc3/bin/mivon-desktop", false},         // a sequence cut short
      {"/home/u/\xc0\xaf/bin/mivon-desktop", false},     // an overlong "/"
      {"/home/u/\xed\xa0\x80/bin/mivon-desktop", false},  // a surrogate
  };
  for (const auto& [path, named] : cases) EXPECT_EQ(can_name_in_desktop_entry(path), named) << path;
}

TEST(DesktopEntry, TheUsersFolderComesFirstThenTheSystemsInOrder) {
  const testing::ScratchFolder scratch;
  const auto home = scratch.path() / "home";
  const auto first = scratch.path() / "first";
  const auto second = scratch.path() / "second";
  const std::string name = "app.mivon.desktop.desktop";
  EXPECT_EQ(visible_desktop_entry(home, {first, second}, name), std::nullopt);
  std::filesystem::create_directories(second / "applications");
  testing::write_bytes(second / "applications" / name, "[Desktop Entry]\n");
  EXPECT_EQ(visible_desktop_entry(home, {first, second}, name), second / "applications" / name);
  // A folder of that name is no entry.
  std::filesystem::create_directories(first / "applications" / name);
  EXPECT_EQ(visible_desktop_entry(home, {first, second}, name), second / "applications" / name);
  std::filesystem::create_directories(home / "applications");
  testing::write_bytes(home / "applications" / name, "[Desktop Entry]\n");
  EXPECT_EQ(visible_desktop_entry(home, {first, second}, name), home / "applications" / name);
}

}  // namespace
}  // namespace mivon::platform
