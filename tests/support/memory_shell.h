#pragma once

// The in-memory platform: a shell and app windows that keep their state in memory, record what
// the program asked of them, and can be told to fail any single operation.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "acl/store.h"
#include "platform/app.h"
#include "platform/command_router.h"
#include "platform/event_listeners.h"
#include "runtime/virtual_runtime.h"

namespace mivon::testing {

class MemoryShell;

struct EmittedEvent {
  std::optional<std::string> target;  // none: to every listener
  std::string event;
  json::Value payload;
};

// Thrown by restart(), which must not return.
struct RestartRequested {};

class MemoryOpener : public platform::Opener {
 public:
  Result<void> open_url(const std::string& address) override;
  Result<void> reveal_path(const std::filesystem::path& path) override;

  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  bool failing_ = false;
};

class MemoryLinkService : public platform::LinkService {
 public:
  void on_open_url(Listener listener) override;
  Result<std::optional<std::vector<std::string>>> current() override;

  void set_current(Result<std::optional<std::vector<std::string>>> links);
  // Delivers a batch the way the desktop would while the program runs.
  void deliver(const std::string& payload);

 private:
  std::mutex mutex_;
  std::vector<Listener> listeners_;
  Result<std::optional<std::vector<std::string>>> current_ = std::optional<std::vector<std::string>>();
};

// Takes updates but offers none, unless a test hands it a service to pass the calls to.
class MemoryUpdater : public platform::UpdaterService {
 public:
  bool takes_updates() override;
  Result<std::optional<platform::UpdateRelease>> check(const std::string& endpoint) override;
  Result<void> download_and_install(const platform::UpdateRelease& release) override;

  void set_service(std::shared_ptr<platform::UpdaterService> service);

 private:
  std::shared_ptr<platform::UpdaterService> service() const;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::UpdaterService> service_;
};

// Answers "direct://" unless a test sets another answer or a failure; keeps every address asked.
class MemoryProxyResolver : public platform::ProxyResolver {
 public:
  Result<std::string> proxy_for(const url::Url& address) override;

  void set_answer(Result<std::string> answer);
  std::vector<std::string> asked() const;

 private:
  mutable std::mutex mutex_;
  Result<std::string> answer_ = std::string(platform::direct_proxy);
  std::vector<std::string> asked_;
};

class MemoryWindow : public platform::AppWindow {
 public:
  MemoryWindow(std::weak_ptr<MemoryShell> shell, platform::WindowSpec spec);

  const std::string& label() const override { return label_; }
  platform::App app() const override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<std::string> title() override;
  Result<bool> is_focused() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_fullscreen() override;
  Result<double> scale_factor() override;
  Result<platform::PhysicalPosition> outer_position() override;
  Result<platform::PhysicalSize> inner_size() override;
  Result<void> maximize() override;
  Result<std::vector<platform::Monitor>> available_monitors() override;
  Result<url::Url> url() override;
  Result<void> reload() override;

  // What the window is and was asked, for tests.
  struct State {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    std::string title;
    double scale_factor = 1.0;
    platform::PhysicalPosition position;
    platform::PhysicalSize size;
    platform::LogicalSize min_size;
    std::optional<url::Url> url;
    std::vector<url::Url> navigations;
    std::vector<std::string> scripts;
    // The navigations and scripts started on the user's behalf (an address, or a script's text),
    // and reloads as "reload".
    std::vector<std::string> for_user;
    int reloads = 0;
    double zoom = 1.0;
    // The operations asked of the window, by name, in order.
    std::vector<std::string> calls;
  };
  State state() const;
  void change(const std::function<void(State&)>& fn);

  const platform::WindowSpec& spec() const { return spec_; }

 private:
  Result<void> do_set_title(const std::string& title) override;
  Result<void> do_set_position(platform::LogicalPosition position) override;
  Result<void> do_set_size(platform::LogicalSize size) override;
  Result<void> do_set_badge_count(std::optional<std::int64_t> count) override;
  Result<void> do_navigate(const url::Url& address, platform::LoadBy by) override;
  Result<void> do_eval(const std::string& script, platform::LoadBy by) override;
  Result<void> do_set_zoom(double factor) override;

  // Records the call and answers the failure the test asked for, if any.
  Result<void> enter(const std::string& operation);
  std::shared_ptr<MemoryShell> shell() const;

  std::weak_ptr<MemoryShell> shell_;
  const std::string label_;
  platform::WindowSpec spec_;
  mutable std::mutex mutex_;
  State state_;
};

class MemoryShell : public platform::Shell, public std::enable_shared_from_this<MemoryShell> {
 public:
  static std::shared_ptr<MemoryShell> create(std::filesystem::path data_dir = {});
  ~MemoryShell() override;

  platform::App app() { return platform::App(shared_from_this()); }

  const config::AppContext& context() const override { return context_; }
  platform::Window window(const std::string& label) override;
  std::map<std::string, platform::Window> windows() override;
  Result<void> emit(const std::string& event, const json::Value& payload) override;
  Result<void> emit_to(const std::string& label, const std::string& event,
                       const json::Value& payload) override;
  Result<void> add_capability(const acl::Capability& capability) override;
  Result<std::filesystem::path> app_data_dir() override;
  runtime::Runtime& runtime() override { return runtime_; }
  runtime::MainThread& main_thread() override { return main_thread_; }
  platform::Opener& opener() override { return opener_; }
  platform::LinkService& links() override { return links_; }
  platform::UpdaterService& updater() override { return updater_; }
  platform::ProxyResolver& proxy_resolver() override { return proxies_; }
  Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) override;
  [[noreturn]] void restart() override;

  // Test controls.
  platform::AppHooks hooks;
  runtime::VirtualRuntime& virtual_runtime() { return runtime_; }
  MemoryOpener& memory_opener() { return opener_; }
  MemoryLinkService& memory_links() { return links_; }
  MemoryUpdater& memory_updater() { return updater_; }
  MemoryProxyResolver& memory_proxies() { return proxies_; }
  std::shared_ptr<MemoryWindow> memory_window(const std::string& label);
  // The compiled-in settings, to vary before the program runs (nothing guards later changes).
  config::Configuration& configuration() { return context_.config; }

  // Makes the operation (a method name such as "show" or "build_window") fail with `message`,
  // for one window label or, with an empty label, for every window and the shell itself.
  void fail(const std::string& operation, const std::string& label = {},
            const std::string& message = "operation failed");
  std::optional<std::string> failure(const std::string& operation, const std::string& label) const;

  // Gives `label` the focus (none for no focused window).
  void focus(const std::optional<std::string>& label);
  std::optional<std::string> focused() const;
  // The user closes a further window: it leaves the shell's lists.
  void close(const std::string& label);

  void set_monitors(std::vector<platform::Monitor> monitors);
  std::vector<platform::Monitor> monitors() const;

  // A page in window `label` calls `command`; answers as the page would see it.
  struct Answer {
    bool ok = false;
    json::Value value;
    bool answered = false;
  };
  // Calls through the permission check and the command handler; the answer may come later (from
  // a task), so it is shared.
  std::shared_ptr<Answer> invoke(const std::string& label, const std::string& command,
                                 platform::Payload payload,
                                 std::variant<acl::LocalOrigin, std::string> origin = acl::LocalOrigin{});

  std::optional<std::int64_t> badge() const;
  std::vector<std::optional<std::int64_t>> badge_history() const;
  std::vector<EmittedEvent> emitted() const;
  std::vector<acl::Capability> capabilities() const;
  // Listeners that pages registered through "core:event|listen".
  platform::ListenerRegistry& listeners() { return listeners_; }
  std::vector<std::string> window_builds() const;
  int restarts() const;

 private:
  friend class MemoryWindow;
  Result<platform::Window> do_build_window(platform::WindowSpec spec) override;
  explicit MemoryShell(std::filesystem::path data_dir);

  void record_badge(std::optional<std::int64_t> count);

  config::AppContext context_;
  acl::AclStore acl_;
  platform::ListenerRegistry listeners_;
  std::filesystem::path data_dir_;
  runtime::VirtualRuntime runtime_;

  class ImmediateMainThread : public runtime::MainThread {
   public:
    bool is_main_thread() const override { return true; }
    void post(runtime::Task task) override { task(); }
    void run_and_wait(runtime::Task task) override { task(); }
  } main_thread_;

  MemoryOpener opener_;
  MemoryLinkService links_;
  MemoryUpdater updater_;
  MemoryProxyResolver proxies_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MemoryWindow>> windows_;
  std::vector<std::string> builds_;
  std::map<std::pair<std::string, std::string>, std::string> failures_;
  std::optional<std::string> focused_;
  std::vector<platform::Monitor> monitors_;
  std::vector<std::optional<std::int64_t>> badges_;
  std::vector<EmittedEvent> emitted_;
  std::vector<acl::Capability> capabilities_;
  int restarts_ = 0;
};

}  // namespace mivon::testing
