/*
 * Creates and locates the program's windows. build_window assembles a hidden window spec.
 * open_new_window takes a numbered label from the shared counter and defers creation to a spawned
 * task, and that task shows and focuses the window once it is built. sync_window_title is
 * installed as the title hook by build_window; when a page fails to load, it sets a workspace or
 * product name as the title.
 */
#include "windows/app_windows.h"

#include "config/app_context.h"
#include "downloads/downloads.h"
#include "state/desktop.h"
#include "workspace/address.h"
#include "workspace/workspace_list.h"

namespace mivon {

Result<platform::Window> build_window(const platform::App& app, const std::string& label,
                                      platform::WindowAddress address) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.address = std::move(address);
  spec.title = "Mivon";
  spec.inner_size = {1280, 820};
  spec.min_inner_size = {640, 480};
  // Windows start hidden, and create_window_task calls bring_to_front after building.
  spec.visible = false;
  // The policies live in a concern above this one; set-up hands them over as a managed record.
  if (const auto policies = app.state<platform::WebViewHooks>()) spec.hooks = *policies;
  // Set after copying the managed record, so these two hooks replace any the record carried.
  spec.hooks.title = sync_window_title;
  spec.hooks.download = handle_download;
  return app->build_window(std::move(spec));
}

void open_new_window(const platform::App& app, const url::Url& address) {
  const auto desktop = app.state<Desktop>();
  // fetch_add returns the old value, so concurrent calls each get a distinct n.
  const std::uint64_t n = desktop->window_counter.fetch_add(1) + 1;
  std::string label = "window-" + std::to_string(n);
  // The label and address are captured by copy, so the task doesn't depend on the caller's
  // objects.
  app.spawn([app, label = std::move(label), address] { create_window_task(app, label, address); });
}

void create_window_task(const platform::App& app, const std::string& label,
                        const url::Url& address) {
  auto window = build_window(app, label, address);
  if (!window) return;  // nothing to show and nobody to tell
  bring_to_front(*window);
}

platform::Window get_main_window(const platform::App& app) { return app->window(main_window_label); }

platform::Window get_focused_or_main_window(const platform::App& app) {
  for (const auto& [label, window] : app->windows()) {
    const auto focused = window->is_focused();
    // A window whose focus query fails is skipped rather than ending the search.
    if (focused.ok() && *focused) return window;
  }
  return get_main_window(app);
}

void bring_to_front(const platform::Window& window) {
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void sync_window_title(const platform::Window& window, const platform::PageTitle& title) {
  if (!title.failed_address) {
    (void)window->set_title(title.text);
    return;
  }
  // The engine's error page has no title, and a window without one is nobody's in the window list.
  const platform::App app = window->app();
  const auto workspace = find_known_workspace(*app.state<Desktop>(), app->context().config,
                                              serialize_origin(*title.failed_address));
  (void)window->set_title(workspace ? workspace->name : app->context().config.product_name);
}

}  // namespace mivon
