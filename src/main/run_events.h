#pragma once

// The main window's desktop behaviour: hidden rather than closed, its frame kept, brought back by
// a second launch.

#include <string>
#include <vector>

#include "platform/app.h"

namespace mivon {

void handle_run_event(const platform::App& app, const platform::RunEvent& event);

void handle_window_event(const platform::Window& window, const platform::WindowEvent& event);

// A later launch of the program: its arguments are not used here.
void handle_second_instance(const platform::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace mivon
