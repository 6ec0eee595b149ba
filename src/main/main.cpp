// The program's entry point: hands the shell the program's hooks and the compiled-in context,
// then gives the main thread to the shell's run loop; or, started by the administrator prompt in
// the install mode, installs an update as root and starts nothing else; or, asked for its help or
// version, prints it and starts nothing at all.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "http/client.h"
#include "main/info_options.h"
#include "main/program_hooks.h"
#include "gtk/run_application.h"
#include "updates/bundle_updater.h"

int main(int argc, char** argv) {
  using namespace mivon;
  const std::vector<std::string> args(argv, argv + argc);
  // Before the toolkit, which needs a display, and before the single-instance guard, which would
  // hand the option to a running copy.
  if (const auto text = info_option_text(args)) {
    std::cout << *text << std::flush;
    return std::cout ? 0 : 1;
  }
  const bool install_mode = updater::asks_for_install_mode(args);
  // Before any thread starts; a failure shows later as each server check's own.
  if (!install_mode) (void)http::initialize();

  auto context = config::build_context_on_thread(config::embedded_asset_table());
  if (!context) {
    std::cerr << context.error() << std::endl;
    std::abort();
  }
  if (install_mode) return updater::run_install_mode(args, install_trust(*context), std::cerr);
  return platform::gtk::run_application(std::move(*context), program_hooks(), argc, argv);
}
