#include "main/setup_app.h"

#include "config/app_context.h"
#include "frame/frame_file.h"
#include "frame/saved_frame.h"
#include "links/deep_links.h"
#include "links/policies.h"
#include "state/desktop.h"
#include "updates/update_task.h"
#include "windows/app_windows.h"
#include "workspace/address.h"
#include "workspace/early_check.h"
#include "workspace/grants.h"
#include "workspace/settings_file.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

constexpr char start_page_root[] = "app://localhost/";
constexpr char start_page_file[] = "index.html";

}  // namespace

Result<void> setup_app(const platform::App& app) {
  const auto data_dir = app->app_data_dir();
  if (!data_dir) return Error{data_dir.error()};

  const std::filesystem::path workspaces_file = *data_dir / "workspaces.json";
  Settings settings = load_settings(workspaces_file);
  const Workspace* saved_current = find_current_workspace(settings);
  const std::optional<std::string> saved_origin =
      saved_current ? std::optional(saved_current->origin) : std::nullopt;
  // Without a saved current workspace the hosted cloud becomes current; this stays in memory
  // until the next saved change of the list.
  if (auto cloud = make_cloud_workspace(app->context().config);
      cloud && find_current_workspace(settings) == nullptr) {
    push_recent_workspace(settings, std::move(*cloud));
  }
  app.manage(std::make_shared<Desktop>(workspaces_file, std::move(settings)));

  const std::filesystem::path frame_file = *data_dir / frame_file_name;
  app.manage(std::make_shared<SavedFrame>(frame_file, load_frame(frame_file)));

  const auto desktop = app.state<Desktop>();
  // A hand-edited list may name its current server by an address that is not an origin. The
  // permission layer refuses such a grant, which would end every start until the file is mended;
  // ungranted, the start page opens the entry through the server check, which normalises it.
  if (const auto origin = get_current_origin(*desktop); origin && is_workspace_origin(*origin)) {
    if (auto granted = allow_workspace_ipc(app, *origin); !granted) return granted;
  }

  const auto root = url::parse(start_page_root);
  if (!root) return fail("a valid address");
  auto start_page = root->resolve(start_page_file);
  desktop->start_page.with([&](auto& page) { page = start_page ? *start_page : *root; });

  app.manage(std::make_shared<platform::WebViewHooks>(link_policy_hooks(app)));
  // The start page will open the saved current server through its check; made now, the request
  // runs while the web process starts and the page loads.
  if (saved_origin) start_early_check(app, *saved_origin);
  const auto window = build_window(app, main_window_label, platform::LocalPath{start_page_file});
  if (!window) return Error{window.error()};
  restore_frame(*app.state<SavedFrame>(), *window);
  if (auto shown = (*window)->show(); !shown) return shown;
  app.spawn([app] { run_update_loop(app); });
  start_deep_links(app);
  return success();
}

}  // namespace mivon
