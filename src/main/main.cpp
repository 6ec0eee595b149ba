// The program's entry point: hands the shell the program's hooks and the compiled-in context,
// then gives the main thread to the shell's run loop.

#include <cstdlib>
#include <iostream>

#include "config/app_context.h"
#include "http/client.h"
#include "main/program_hooks.h"
#include "gtk/run_application.h"

int main(int argc, char** argv) {
  using namespace mivon;
  // Before any thread starts; a failure shows later as each server check's own.
  (void)http::initialize();

  auto context = config::build_context_on_thread(config::embedded_asset_table());
  if (!context) {
    std::cerr << context.error() << std::endl;
    std::abort();
  }
  return platform::gtk::run_application(std::move(*context), program_hooks(), argc, argv);
}
