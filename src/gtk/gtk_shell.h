#pragma once

// The shell on GTK 3 and WebKitGTK: the application object and its run loop, app windows with one
// web view each, the local asset origin, the command bridge and events to pages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "acl/store.h"
#include "platform/app.h"
#include "platform/event_listeners.h"
#include "gtk/appearance.h"
#include "gtk/desktop_services.h"
#include "gtk/gobject_ptr.h"
#include "updates/bundle_updater.h"
#include "runtime/main_queue.h"
#include "runtime/worker_pool.h"

namespace mivon::platform::gtk {

class GtkAppWindow;

class GtkShell : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(config::AppContext context, AppHooks hooks);
  ~GtkShell() override;

  // Builds the application and runs it; returns the process's exit status. A later copy hands
  // its command line to the running one and returns 0 without showing anything. Main thread.
  int run(int argc, char** argv);
  // Ends what run() started, in this order: the run loop's exit event, the main queue, the worker
  // pool, then the web views and the web context. Main thread; later calls do nothing.
  void stop();

  App app() { return App(shared_from_this()); }

  const config::AppContext& context() const override { return context_; }
  Window window(const std::string& label) override;
  std::map<std::string, Window> windows() override;
  Result<void> emit(const std::string& event, const json::Value& payload) override;
  Result<void> emit_to(const std::string& label, const std::string& event,
                       const json::Value& payload) override;
  Result<void> add_capability(const acl::Capability& capability) override;
  Result<std::filesystem::path> app_data_dir() override;
  runtime::Runtime& runtime() override { return *runtime_; }
  runtime::MainThread& main_thread() override { return *main_queue_; }
  Opener& opener() override { return opener_; }
  LinkService& links() override { return links_; }
  UpdaterService& updater() override { return updater_; }
  ProxyResolver& proxy_resolver() override { return proxies_; }
  Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) override;
  [[noreturn]] void restart() override;

  // For the windows and the scheme handlers (main thread).
  WebKitWebContext* web_context() const { return web_context_.get(); }
  WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
  GtkApplication* application() const { return application_.get(); }
  const AppHooks& hooks() const { return hooks_; }
  ListenerRegistry& listeners() { return listeners_; }
  const acl::AclStore& acl() const { return acl_; }
  std::shared_ptr<GtkAppWindow> window_for_view(WebKitWebView* view);
  void forget_window(const std::string& label);
  // A menu item chosen, through the menu, its keys or the pointer: every menu event handler hears
  // it (main thread).
  void choose_menu_item(const MenuEvent& event);
  // Ends the run loop the normal way: exit requested, then exit once the loop has returned.
  // Main thread.
  void quit();

 private:
  Result<Window> do_build_window(WindowSpec spec) override;

  // Signal and source handlers, all on the main thread.
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             GtkShell* self);
  static void on_startup(GApplication* application, GtkShell* self);
  static gboolean on_quit_signal(GtkShell* self);
  static gboolean on_main_queue(GtkShell* self);
  static gboolean on_loop_timeout(GMainLoop* loop);
  // Runs the main loop for `duration` (main thread, after the run loop has ended).
  static void run_loop_for(std::chrono::milliseconds duration);
  // stop()'s work; a restart leaves out the exit event, which would write window.json.
  void shut_down(bool announce_exit);
  void set_up_web_context();
  void deliver(const std::vector<Delivery>& deliveries, const std::string& event,
               const json::Value& payload);

  config::AppContext context_;
  AppHooks hooks_;
  acl::AclStore acl_;
  ListenerRegistry listeners_;
  std::unique_ptr<runtime::MainQueue> main_queue_;
  std::unique_ptr<runtime::WorkerPool> runtime_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  std::unique_ptr<DesktopAppearance> appearance_;
  std::vector<guint> signal_sources_;
  GioOpener opener_;
  ArgvLinkService links_;
  GioProxyResolver proxies_;
  mivon::BundleUpdater updater_{context_, proxies_};
  bool ready_ = false;
  bool quitting_ = false;
  bool stopped_ = false;
  std::vector<std::string> argv_;
  std::filesystem::path executable_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkAppWindow>> windows_;
};

}  // namespace mivon::platform::gtk
