// The integration tests' entry point: builds the real application on the real shell, then runs
// the tests on a thread beside the run loop, which ends when they do.

#include "integration/harness.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "gtk/run_application.h"
#include "http/client.h"
#include "gtk/test_hooks.h"
#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"

namespace mivon::integration {

platform::App the_app;
TestAuthority the_authority;

namespace {

std::mutex scripted_mutex;
ScriptedCommands scripted;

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

void set_scripted_commands(ScriptedCommands commands) {
  const std::lock_guard lock(scripted_mutex);
  scripted = std::move(commands);
}

Result<TestAuthority> make_test_authority(const std::filesystem::path& folder) {
  const auto file = [&](const char* name) { return (folder / name).string(); };
  std::ofstream(file("server.ext"))
      << "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
         "basicConstraints = critical, CA:FALSE\n"
         "keyUsage = critical, digitalSignature\n"
         "extendedKeyUsage = serverAuth\n";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands[] = {
      "openssl req -x509" + key + " -days 2 -subj '/CN=Mivon test authority' -keyout " +
          file("authority.key") + " -out " + file("authority.pem"),
      "openssl req" + key + " -subj '/CN=localhost' -keyout " + file("server.key") + " -out " +
          file("server.csr"),
      "openssl x509 -req -days 2 -in " + file("server.csr") + " -CA " + file("authority.pem") +
          " -CAkey " + file("authority.key") + " -CAcreateserial -extfile " + file("server.ext") +
          " -out " + file("server.pem"),
  };
  for (const std::string& command : commands) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return fail("failed: " + command);
  }
  return TestAuthority{folder / "authority.pem", folder / "server.pem", folder / "server.key"};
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
  auto authority = integration::make_test_authority(scratch.path());
  if (!authority) {
    std::cerr << authority.error() << std::endl;
    return 2;
  }
  integration::the_authority = *authority;
  int status = 1;
  std::thread tests;

  platform::AppHooks hooks;
  hooks.command_handler = integration::handle_command;
  hooks.setup = [&](const platform::App& app) -> Result<void> {
    the_app = app;
    app.manage(std::make_shared<Desktop>("/nonexistent/workspaces.json", Settings{}));
    auto window = build_window(app, "main", platform::LocalPath{"index.html"});
    if (!window) return Error{window.error()};
    if (auto shown = (*window)->show(); !shown) return shown;
    // The tests wait on the page, so they run beside the run loop, which ends when they do.
    tests = std::thread([&] {
      const std::string pem = mivon::testing::read_bytes(integration::the_authority.server_certificate);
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
