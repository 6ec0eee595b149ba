/*
 * Gathers the program's handlers into the one AppHooks record main hands the shell; the shell, not
 * this code, decides when and on which thread each runs.
 */
#include "main/program_hooks.h"

#include "main/dispatch_command.h"
#include "main/run_events.h"
#include "main/setup_app.h"
#include "menu/app_menu.h"

namespace mivon {

platform::AppHooks program_hooks() {
  platform::AppHooks hooks;
  hooks.second_instance = handle_second_instance;
  hooks.command_handler = dispatch_command;
  hooks.menu_builder = build_app_menu;
  hooks.menu_event_handlers.emplace_back(
      [](const platform::App& app, const platform::MenuEvent& event) { handle_menu_event(app, event); });
  hooks.setup = setup_app;
  // The only window hook this adds to the shell's list.
  hooks.window_event_hooks.push_back(handle_window_event);
  hooks.run_event_hook = handle_run_event;
  return hooks;
}

}  // namespace mivon
