// The payload of the new-link event, as the link service hands over whatever a link carried,
// through the real link handling on the in-memory shell: nothing may crash, the window goes only
// to a page of a server the user already knows or to the start page's address form, no browser
// tab opens, and the list of servers gains none.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "links/deep_links.h"
#include "links/policies.h"
#include "state/desktop.h"
#include "support/memory_shell.h"
#include "support/scratch_folder.h"
#include "windows/app_windows.h"
#include "workspace/address.h"
#include "workspace/grants.h"
#include "workspace/workspace_list.h"

namespace {

using namespace mivon;

const Workspace docs{"https://docs.example.com", "Docs"};
constexpr char start_page[] = "app://localhost/index.html";

// A fresh program for every input, since the in-memory shell records every call it sees; they
// share one scratch folder.
struct Program {
  explicit Program(const std::filesystem::path& folder) : shell(testing::MemoryShell::create(folder)) {
    desktop = std::make_shared<Desktop>(folder / "workspaces.json", Settings{docs.origin, {docs}});
    app.manage(desktop);
    desktop->start_page.with([](auto& page) { page = *url::parse(start_page); });
    if (!allow_workspace_ipc(app, docs.origin)) std::abort();
    app.manage(std::make_shared<platform::WebViewHooks>(link_policy_hooks(app)));
    if (!build_window(app, main_window_label, platform::LocalPath{"index.html"})) std::abort();
    cloud = make_cloud_workspace(app->context().config).value().origin;
  }

  std::shared_ptr<testing::MemoryShell> shell;
  platform::App app = shell->app();
  std::shared_ptr<Desktop> desktop;
  std::string cloud;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing::ScratchFolder scratch;
  Program program(scratch.path());
  const auto window = program.shell->memory_window(main_window_label);
  window->change([](auto& state) { state.url = *url::parse(start_page); });
  const std::size_t navigated = window->state().navigations.size();
  const std::size_t opened = program.shell->memory_opener().opened().size();

  handle_deep_link_event(program.app, std::string_view(reinterpret_cast<const char*>(data), size));

  const auto navigations = window->state().navigations;
  for (std::size_t i = navigated; i < navigations.size(); ++i) {
    const url::Url& to = navigations[i];
    const std::string origin = serialize_origin(to);
    const bool known = origin == docs.origin || origin == program.cloud;
    const bool chooser = to.href().starts_with(std::string(start_page) + "?choose&");
    if (!known && !chooser) std::abort();
  }
  if (program.shell->memory_opener().opened().size() != opened) std::abort();
  for (const Workspace& entry : program.desktop->settings.copy().recent) {
    if (entry.origin != docs.origin && entry.origin != program.cloud) std::abort();
  }
  return 0;
}
