// The integration tests' entry point: builds the real application on the real shell, then runs
// the tests on a thread beside the run loop, which ends when they do.

#include "integration/harness.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "gtk/run_application.h"
#include "gtk/test_hooks.h"
#include "http/client.h"
#include "main/dispatch_command.h"
#include "menu/app_menu.h"
#include "state/desktop.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"

namespace mivon::integration {

platform::App the_app;
testing::TestCertificates the_authority;

namespace {

std::filesystem::path browser_record;

// A default handler of web links that appends each address it is given to `record`. Installed
// before the shell starts, so the desktop's application lookup finds it from the first link on.
void install_stand_in_browser(const std::filesystem::path& folder) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (data == nullptr || config == nullptr) return;  // not under run_with_display.sh
  browser_record = folder / "browser-opened.txt";
  const auto script = folder / "stand-in-browser";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << browser_record.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto applications = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::filesystem::create_directories(config);
  std::ofstream(std::filesystem::path(config) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
         "x-scheme-handler/https=stand-in-browser.desktop\n";
}

std::mutex scripted_mutex;
ScriptedCommands scripted;
std::vector<std::string> chosen_menu_items;

// The program's own handling, after noting the item for the tests.
void record_menu_event(const platform::App& app, const platform::MenuEvent& event) {
  {
    const std::lock_guard lock(scripted_mutex);
    chosen_menu_items.push_back(event.id);
  }
  handle_menu_event(app, event);
}

// The scripted layer first, then the program.
bool handle_command(platform::CommandCall call) {
  ScriptedCommands commands;
  {
    const std::lock_guard lock(scripted_mutex);
    commands = scripted;
  }
  if (commands && commands(call)) return true;
  return dispatch_command(std::move(call));
}

}  // namespace

std::vector<std::string> browser_opened() {
  std::vector<std::string> addresses;
  std::ifstream record(browser_record);
  for (std::string line; std::getline(record, line);) addresses.push_back(line);
  return addresses;
}

std::vector<std::string> wait_for_browser(const std::string& address) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    auto addresses = browser_opened();
    if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return addresses;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return browser_opened();
}

std::vector<std::string> menu_events() {
  const std::lock_guard lock(scripted_mutex);
  return chosen_menu_items;
}

void set_scripted_commands(ScriptedCommands commands) {
  const std::lock_guard lock(scripted_mutex);
  scripted = std::move(commands);
}


}  // namespace mivon::integration

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using namespace mivon;
  using integration::the_app;
  (void)http::initialize();

  auto context = config::build_context_on_thread(config::embedded_asset_table());
  if (!context) return 2;
  const mivon::testing::ScratchFolder scratch;
  integration::the_authority = mivon::testing::make_test_certificates(scratch.path(), "pages");
  integration::install_stand_in_browser(scratch.path());
  int status = 1;
  std::thread tests;

  platform::AppHooks hooks;
  hooks.command_handler = integration::handle_command;
  hooks.menu_builder = build_app_menu;
  hooks.menu_event_handlers.push_back(integration::record_menu_event);
  hooks.setup = [&](const platform::App& app) -> Result<void> {
    the_app = app;
    app.manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", Settings{}));
    auto window = build_window(app, "main", platform::LocalPath{"index.html"});
    if (!window) return Error{window.error()};
    if (auto shown = (*window)->show(); !shown) return shown;
    // The tests wait on the page, so they run beside the run loop, which ends when they do.
    tests = std::thread([&] {
      const std::string pem = mivon::testing::read_bytes(integration::the_authority.certificate);
      for (const char* host : {"127.0.0.1", "localhost"}) {
        if (auto allowed = platform::gtk::allow_tls_certificate_for_host(the_app, pem, host); !allowed) {
          std::cerr << allowed.error() << std::endl;
          std::raise(SIGTERM);
          return;
        }
      }
      status = RUN_ALL_TESTS();
      std::raise(SIGTERM);
    });
    return success();
  };
  platform::gtk::run_application(std::move(*context), std::move(hooks), 1, argv);
  tests.join();
  return status;
}
