// The program's entry point: hands the shell the program's hooks and the compiled-in context,
// then gives the main thread to the shell's run loop.

#include <cstdlib>
#include <iostream>

#include "config/app_context.h"
#include "http/client.h"
#include "main/dispatch_command.h"
#include "main/run_events.h"
#include "main/setup_app.h"
#include "menu/app_menu.h"
#include "gtk/run_application.h"

int main(int argc, char** argv) {
  using namespace mivon;
  // Before any thread starts; a failure shows later as each server check's own.
  (void)http::initialize();

  platform::AppHooks hooks;
  hooks.second_instance = handle_second_instance;
  hooks.command_handler = dispatch_command;
  hooks.menu_builder = build_app_menu;
  hooks.menu_event_handlers.emplace_back(
      [](const platform::App& app, const platform::MenuEvent& event) { handle_menu_event(app, event); });
  hooks.setup = setup_app;
  hooks.window_event_hooks.push_back(handle_window_event);
  hooks.run_event_hook = handle_run_event;

  auto context = config::build_context_on_thread(config::embedded_asset_table());
  if (!context) {
    std::cerr << context.error() << std::endl;
    std::abort();
  }
  return platform::gtk::run_application(std::move(*context), std::move(hooks), argc, argv);
}
