// The integration tests' entry point: builds the real application on the real shell, then runs
// the tests on a thread beside the run loop, which ends when they do.

#include "integration/harness.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>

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
