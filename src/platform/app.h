#pragma once

// The application handle: what the program's logic asks of the shell. Cheap to copy and usable
// from any thread. Every hook below says on which thread the shell calls it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "acl/capability.h"
#include "platform/command.h"
#include "platform/events.h"
#include "platform/managed_records.h"
#include "platform/menu.h"
#include "base/result.h"
#include "runtime/runtime.h"
#include "platform/services.h"
#include "platform/window.h"
#include "url/url.h"

namespace mivon::config {
struct AppContext;
}

namespace mivon::platform {

// The web-view hooks of one window. The shell calls every one of them on the main thread, while
// the web view waits for the answer: they must not block.
struct WebViewHooks {
  // May the web view go to this address? Asked before any request leaves for it.
  std::function<bool(const Window& window, const NavigationRequest& request)> navigation;
  // A page asks for a new window; true would let the web view open it.
  std::function<bool(const NewWindowRequest& request)> new_window;
  // Answers whether a requested download may proceed; the answer to finished is ignored.
  std::function<bool(const Window& window, DownloadEvent& event)> download;
  // A load in the window's main frame, never in another frame: its address as the load starts,
  // then each redirect's target, the address of the page that replaced the old one, and whether it
  // finished or failed. A page whose address names no site of its own (about:, data:) is reported
  // only as started, once it has replaced the old one, with the page that made it.
  std::function<void(const Window& window, const url::Url& address, PageLoadEvent event,
                     const PageLoadDetails& details)>
      page_load;
  // The page's title changed, or the view began or stopped showing the engine's error page.
  std::function<void(const Window& window, const PageTitle& title)> title;
};

// A page of the local asset origin (a path such as "index.html"), or an absolute address.
struct LocalPath {
  std::string path;
  bool operator==(const LocalPath&) const = default;
};
using WindowAddress = std::variant<LocalPath, url::Url>;

struct WindowSpec {
  std::string label;
  WindowAddress address;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool visible = true;
  WebViewHooks hooks;
};

// Every operation may be called from any thread, unless it says otherwise.
class Shell {
 public:
  virtual ~Shell() = default;

  ManagedRecords& records() { return records_; }

  virtual const config::AppContext& context() const = 0;

  // The window labelled `label` when it is an app window, else null.
  virtual Window window(const std::string& label) = 0;
  // Every app window by label, in no defined order.
  virtual std::map<std::string, Window> windows() = 0;
  // Builds a window; from a worker the creation is queued to the main thread and later
  // operations on the window are carried out after it. An absolute address must be one that
  // AppWindow::navigate takes; the check comes first, so every shell refuses alike.
  Result<Window> build_window(WindowSpec spec);

  // Events to pages: to every listener, or to those of one label (and listeners without a
  // target).
  virtual Result<void> emit(const std::string& event, const json::Value& payload) = 0;
  virtual Result<void> emit_to(const std::string& label, const std::string& event,
                               const json::Value& payload) = 0;

  // Grants added at run time.
  virtual Result<void> add_capability(const acl::Capability& capability) = 0;

  // The per-user folder for the program's state files.
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  virtual runtime::Runtime& runtime() = 0;
  virtual runtime::MainThread& main_thread() = 0;
  virtual Opener& opener() = 0;
  virtual LinkService& links() = 0;
  virtual UpdaterService& updater() = 0;
  virtual ProxyResolver& proxy_resolver() = 0;

  // Bytes from the system's secure random source.
  virtual Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) = 0;

  // Ends this process and starts the program again; never returns.
  [[noreturn]] virtual void restart() = 0;

 private:
  // The shell's side of build_window, given only a spec that passed its checks.
  virtual Result<Window> do_build_window(WindowSpec spec) = 0;

  ManagedRecords records_;
};

class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  Shell* operator->() const { return shell_.get(); }
  Shell& shell() const { return *shell_; }
  explicit operator bool() const { return shell_ != nullptr; }
  // A reference that does not keep the shell alive, for hooks that the shell itself holds.
  std::weak_ptr<Shell> weak() const { return shell_; }

  template <class T>
  bool manage(std::shared_ptr<T> record) const {
    return shell_->records().manage(std::move(record));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return shell_->records().get<T>();
  }

  void spawn(runtime::Task task) const { shell_->runtime().spawn(std::move(task)); }

 private:
  std::shared_ptr<Shell> shell_;
};

// The hooks the program hands the shell when it builds the application.
struct AppHooks {
  // A page's call that passed the permission check. Main thread; a call that takes time answers
  // later, from a task.
  std::function<bool(CommandCall call)> command_handler;
  // Once, on the main thread, while the application is built and before any window exists.
  std::function<Result<Menu>(const App& app)> menu_builder;
  // Main thread.
  std::vector<std::function<void(const App& app, const MenuEvent& event)>> menu_event_handlers;
  // Once, on the main thread, when the run loop is ready.
  std::function<Result<void>(const App& app)> setup;
  // Main thread.
  std::vector<std::function<void(const Window& window, const WindowEvent& event)>> window_event_hooks;
  // Main thread; the exit event comes once the run loop has returned.
  std::function<void(const App& app, const RunEvent& event)> run_event_hook;
  // A later launch's argument list and working folder. On a worker thread, once per launch.
  std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>
      second_instance;
};

}  // namespace mivon::platform
