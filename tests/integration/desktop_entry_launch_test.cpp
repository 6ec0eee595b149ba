// The .desktop file a program in a folder of its own writes for itself, read back and launched
// through GIO the way the desktop hands it a link: for folder names with line breaks, tabs, "%",
// quotes and "$", the program named runs with the link, and nothing else runs.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gtk/scheme_registration.h"
#include "support/scratch_folder.h"

namespace mivon::platform::gtk {
namespace {

const std::string app_id = "app.mivon.entrytest";
const std::string link = "mivon://open?url=https%3A%2F%2Fdocs.example%2Fp%2Fx";

void write_program(const std::filesystem::path& path, const std::string& script) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_bytes(path, script);
  ::chmod(path.c_str(), 0755);
}

// Scratch data folders for the whole run: GLib reads them once.
class DesktopEntryLaunch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchFolder();
    g_setenv("XDG_DATA_HOME", (scratch_->path() / "data").c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (scratch_->path() / "system").c_str(), TRUE);
    // What an injected Exec line would run, found on the launcher's PATH.
    write_program(scratch_->path() / "bin" / "mivon-injected",
                  "#!/bin/sh\ntouch \"$MIVON_TEST_CANARY\"\n");
    const std::string path = (scratch_->path() / "bin").string() + ":" + g_getenv("PATH");
    g_setenv("PATH", path.c_str(), TRUE);
  }
  static void TearDownTestSuite() { delete scratch_; }

  static testing::ScratchFolder* scratch_;
};

testing::ScratchFolder* DesktopEntryLaunch::scratch_ = nullptr;

// A program in `bundle` that writes what it was run as and with, whole, once the launch is over,
// and the .desktop file its install folder holds; answers the program's path.
std::filesystem::path write_bundle(const std::filesystem::path& bundle) {
  const auto executable = bundle / "bin" / "mivon-desktop";
  write_program(executable,
                "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$MIVON_TEST_RECORD.part\" && "
                "mv \"$MIVON_TEST_RECORD.part\" \"$MIVON_TEST_RECORD\"\n");
  std::filesystem::create_directories(bundle / "share" / "applications");
  testing::write_bytes(bundle / "share" / "applications" / (app_id + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=Mivon\nExec=/usr/bin/mivon-desktop %u\n"
                       "Terminal=false\nMimeType=x-scheme-handler/mivon;\n");
  return executable;
}

// Registers a program in `bundle`, reads its entry back through GIO and launches it with the link.
void register_and_launch(const std::filesystem::path& bundle, const std::filesystem::path& record,
                         const std::filesystem::path& canary, const std::filesystem::path& entry) {
  const auto executable = write_bundle(bundle);
  std::filesystem::remove(record);
  std::filesystem::remove(canary);

  const auto registered = register_own_desktop_entry(app_id, bundle, executable);
  ASSERT_TRUE(registered.ok()) << registered.error();
  ASSERT_TRUE(*registered);

  g_autofree gchar* validate_out = nullptr;
  g_autofree gchar* validate_err = nullptr;
  gint status = -1;
  const gchar* validate[] = {"desktop-file-validate", entry.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(validate), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, &validate_out, &validate_err, &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_EQ(std::string(validate_out) + validate_err, "");

  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << "GIO refused:\n" << testing::read_bytes(entry);
  GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << error->message;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(record) && !std::filesystem::exists(canary) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::read_bytes(record), executable.string() + '\0' + link + '\0') << testing::read_bytes(entry);
  EXPECT_FALSE(std::filesystem::exists(canary)) << "the injected command ran";
}

TEST_F(DesktopEntryLaunch, EveryFolderNameLaunchesTheProgramWithTheLinkAndNothingElse) {
  const std::string names[] = {
      "line\nbreak",
      // Once let a second Exec line in, which GIO took over the first.
      "x\nExec=mivon-injected #",
      "tab\there",
      "carriage\rreturn",
      "100% %u %%",
      "quotes \"double\" 'single'",
      "dollar $HOME `mivon-injected` back\\slash",
      "all\n\t\r%\"$ #",
  };
  const auto& root = scratch_->path();
  const auto record = root / "record";
  const auto canary = root / "canary";
  g_setenv("MIVON_TEST_RECORD", record.c_str(), TRUE);
  g_setenv("MIVON_TEST_CANARY", canary.c_str(), TRUE);
  int index = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    register_and_launch(root / "folders" / std::to_string(index++) / name, record, canary,
                        root / "data" / "applications" / (app_id + ".desktop"));
  }
}

// GIO reads no Exec line that is not UTF-8. From a folder whose name is not, the program writes no
// entry, and the one it wrote from its earlier folder stays byte for byte.
TEST_F(DesktopEntryLaunch, AFolderNameThatIsNotUtf8LeavesTheEntryAsItWas) {
  const auto& root = scratch_->path();
  const auto entry = root / "data" / "applications" / (app_id + ".desktop");
  const auto record = root / "record";
  const auto canary = root / "canary";
  g_setenv("MIVON_TEST_RECORD", record.c_str(), TRUE);
  g_setenv("MIVON_TEST_CANARY", canary.c_str(), TRUE);
  register_and_launch(root / "folders" / "earlier", record, canary, entry);
  const std::string before = testing::read_bytes(entry);

  for (const std::string name : {"caf\xe9", "\xff\xfe", "cut \xc3"}) {
    const auto bundle = root / "folders" / name;
    const auto registered = register_own_desktop_entry(app_id, bundle, write_bundle(bundle));
    EXPECT_FALSE(registered.ok()) << name;
    EXPECT_EQ(testing::read_bytes(entry), before) << name;
  }
}

}  // namespace
}  // namespace mivon::platform::gtk
