#pragma once

// The program as set-up leaves it, on the in-memory shell: a `Desktop` with the given workspaces,
// the start page's address, the link policies as the windows' hooks, the command dispatcher, and
// the main window. Header-only, for the tests of links and sign-in.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "links/policies.h"
#include "main/dispatch_command.h"
#include "state/desktop.h"
#include "support/memory_shell.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"
#include "workspace/grants.h"

namespace mivon::testing {

inline url::Url parse_url(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(url::Url{});
}

inline std::vector<std::string> hrefs(const std::vector<url::Url>& addresses) {
  std::vector<std::string> texts;
  for (const auto& address : addresses) texts.push_back(address.href());
  return texts;
}

class DesktopProgram {
 public:
  static constexpr char start_page[] = "app://localhost/index.html";

  explicit DesktopProgram(Settings settings, bool with_start_page = true) {
    desktop = std::make_shared<Desktop>(scratch.path() / "workspaces.json", std::move(settings));
    app.manage(desktop);
    if (with_start_page) {
      desktop->start_page.with([](auto& page) { page = parse_url(start_page); });
    }
    if (const auto current = desktop->settings.copy().current) {
      EXPECT_TRUE(allow_workspace_ipc(app, *current).ok());
    }
    app.manage(std::make_shared<platform::WebViewHooks>(link_policy_hooks(app)));
    shell->hooks.command_handler = dispatch_command;
    EXPECT_TRUE(build_window(app, main_window_label, platform::LocalPath{"index.html"}).ok());
    main()->change([](auto& state) { state.url = parse_url(start_page); });
  }

  std::shared_ptr<MemoryWindow> main() { return shell->memory_window(main_window_label); }
  std::vector<std::string> navigations(const std::string& label = main_window_label) {
    return hrefs(shell->memory_window(label)->state().navigations);
  }
  std::vector<std::string> opened() { return shell->memory_opener().opened(); }
  // A page of `origin` in the main window calls `command`.
  MemoryShell::Answer call(const std::string& command, const std::string& payload,
                           std::variant<acl::LocalOrigin, std::string> origin) {
    const auto answer = shell->invoke(main_window_label, command, *json::read(payload), origin);
    shell->virtual_runtime().wait_idle();
    EXPECT_TRUE(answer->answered) << command;
    return *answer;
  }

  ScratchFolder scratch;
  std::shared_ptr<MemoryShell> shell = MemoryShell::create(scratch.path());
  platform::App app = shell->app();
  std::shared_ptr<Desktop> desktop;
};

}  // namespace mivon::testing
