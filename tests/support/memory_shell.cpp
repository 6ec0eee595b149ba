#include "support/memory_shell.h"

#include <sodium.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace mivon::testing {

// ---- services ----

Result<void> MemoryOpener::open_url(const std::string& address) {
  const std::lock_guard lock(mutex_);
  // The failure check comes before recording, so a failed call leaves no address in opened_.
  if (failing_) return mivon::fail("no application is registered for this address");
  opened_.push_back(address);
  return success();
}

Result<void> MemoryOpener::reveal_path(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  if (failing_) return mivon::fail("the file manager is not available");
  revealed_.push_back(path);
  return success();
}

std::vector<std::string> MemoryOpener::opened() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so a test can read it while other threads keep adding.
  return opened_;
}

std::vector<std::filesystem::path> MemoryOpener::revealed() const {
  const std::lock_guard lock(mutex_);
  return revealed_;
}

void MemoryOpener::set_failing(bool failing) {
  const std::lock_guard lock(mutex_);
  failing_ = failing;
}

void MemoryLinkService::on_open_url(Listener listener) {
  const std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

Result<std::optional<std::vector<std::string>>> MemoryLinkService::current() {
  const std::lock_guard lock(mutex_);
  return current_;
}

void MemoryLinkService::set_current(Result<std::optional<std::vector<std::string>>> links) {
  const std::lock_guard lock(mutex_);
  current_ = std::move(links);
}

void MemoryLinkService::deliver(const std::string& payload) {
  // Listeners are copied under the lock and called after it is released. A listener that calls
  // on_open_url therefore cannot deadlock on the non-recursive mutex, and a listener added during
  // delivery misses this payload.
  std::vector<Listener> listeners;
  {
    const std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const Listener& listener : listeners) listener(payload);
}

bool MemoryUpdater::takes_updates() {
  // service() copies the shared_ptr under the lock, so the delegate stays alive for this call even
  // if set_service replaces it meanwhile. With no delegate the answer is true.
  const auto delegate = service();
  return !delegate || delegate->takes_updates();
}

Result<std::optional<platform::UpdateRelease>> MemoryUpdater::check(const std::string& endpoint) {
  if (const auto delegate = service()) return delegate->check(endpoint);
  // With no delegate this is success with an empty optional, meaning no release is offered.
  return std::optional<platform::UpdateRelease>();
}

Result<void> MemoryUpdater::download_and_install(const platform::UpdateRelease& release) {
  if (const auto delegate = service()) return delegate->download_and_install(release);
  return mivon::fail("no updates in memory");
}

void MemoryUpdater::set_service(std::shared_ptr<platform::UpdaterService> service) {
  const std::lock_guard lock(mutex_);
  service_ = std::move(service);
}

std::shared_ptr<platform::UpdaterService> MemoryUpdater::service() const {
  const std::lock_guard lock(mutex_);
  return service_;
}

Result<std::string> MemoryProxyResolver::proxy_for(const url::Url& address) {
  const std::lock_guard lock(mutex_);
  // The address is recorded even when the answer is a failure.
  asked_.push_back(address.href());
  return answer_;
}

void MemoryProxyResolver::set_answer(Result<std::string> answer) {
  const std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<std::string> MemoryProxyResolver::asked() const {
  const std::lock_guard lock(mutex_);
  return asked_;
}

// ---- windows ----

MemoryWindow::MemoryWindow(std::weak_ptr<MemoryShell> shell, platform::WindowSpec spec)
    : shell_(std::move(shell)), label_(spec.label), spec_(std::move(spec)) {
  // The window state starts from the spec. inner_size is copied as the physical size without
  // applying a scale, which matches while scale_factor keeps its default of 1.0.
  state_.visible = spec_.visible;
  state_.title = spec_.title;
  state_.size = {static_cast<std::uint32_t>(spec_.inner_size.width),
                 static_cast<std::uint32_t>(spec_.inner_size.height)};
  state_.min_size = spec_.min_inner_size;
  // url is set only when the spec's address holds a url::Url; otherwise url() fails until a
  // navigation.
  if (const auto* address = std::get_if<url::Url>(&spec_.address)) state_.url = *address;
}

// The window holds the shell weakly because the shell's windows_ map owns the window through
// shared_ptr.
std::shared_ptr<MemoryShell> MemoryWindow::shell() const { return shell_.lock(); }

platform::App MemoryWindow::app() const { return shell()->app(); }

// The call is recorded before the failure check, so failed operations still appear in calls. The
// window lock is released before failure() takes the shell's lock.
Result<void> MemoryWindow::enter(const std::string& operation) {
  {
    const std::lock_guard lock(mutex_);
    state_.calls.push_back(operation);
  }
  // failure() matches either this window's label or a label-free failure for the same operation.
  if (auto message = shell()->failure(operation, label_)) return mivon::fail(*message);
  return success();
}

MemoryWindow::State MemoryWindow::state() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

void MemoryWindow::change(const std::function<void(State&)>& fn) {
  const std::lock_guard lock(mutex_);
  fn(state_);
}

Result<void> MemoryWindow::show() {
  if (auto r = enter("show"); !r) return r;
  change([](State& s) { s.visible = true; });
  return success();
}

Result<void> MemoryWindow::hide() {
  if (auto r = enter("hide"); !r) return r;
  change([](State& s) { s.visible = false; });
  // Hiding the focused window clears the shell's focus; hiding any other window leaves focus
  // alone.
  if (shell()->focused() == label_) shell()->focus(std::nullopt);
  return success();
}

Result<void> MemoryWindow::unminimize() {
  if (auto r = enter("unminimize"); !r) return r;
  change([](State& s) { s.minimized = false; });
  return success();
}

Result<void> MemoryWindow::set_focus() {
  if (auto r = enter("set_focus"); !r) return r;
  // Focus lives in the shell as a single label, so at most one window counts as focused, and
  // is_focused compares against it.
  shell()->focus(label_);
  return success();
}

Result<void> MemoryWindow::do_set_title(const std::string& title) {
  if (auto r = enter("set_title"); !r) return r;
  change([&](State& s) { s.title = title; });
  return success();
}

Result<std::string> MemoryWindow::title() {
  // Error{r.error()} carries the void result's failure over to the differently typed result.
  if (auto r = enter("title"); !r) return Error{r.error()};
  return state().title;
}

Result<bool> MemoryWindow::is_focused() {
  if (auto r = enter("is_focused"); !r) return Error{r.error()};
  return shell()->focused() == label_;
}

Result<bool> MemoryWindow::is_visible() {
  if (auto r = enter("is_visible"); !r) return Error{r.error()};
  return state().visible;
}

Result<bool> MemoryWindow::is_minimized() {
  if (auto r = enter("is_minimized"); !r) return Error{r.error()};
  return state().minimized;
}

Result<bool> MemoryWindow::is_maximized() {
  if (auto r = enter("is_maximized"); !r) return Error{r.error()};
  return state().maximized;
}

Result<bool> MemoryWindow::is_fullscreen() {
  if (auto r = enter("is_fullscreen"); !r) return Error{r.error()};
  return state().fullscreen;
}

Result<double> MemoryWindow::scale_factor() {
  if (auto r = enter("scale_factor"); !r) return Error{r.error()};
  return state().scale_factor;
}

Result<platform::PhysicalPosition> MemoryWindow::outer_position() {
  if (auto r = enter("outer_position"); !r) return Error{r.error()};
  return state().position;
}

Result<platform::PhysicalSize> MemoryWindow::inner_size() {
  if (auto r = enter("inner_size"); !r) return Error{r.error()};
  return state().size;
}

Result<void> MemoryWindow::do_set_position(platform::LogicalPosition position) {
  if (auto r = enter("set_position"); !r) return r;
  change([&](State& s) {
    // Logical coordinates are multiplied by scale_factor and rounded. For example, x 100.4 at
    // scale 1.5 gives 150.6, which becomes 151.
    s.position = {static_cast<std::int32_t>(std::lround(position.x * s.scale_factor)),
                  static_cast<std::int32_t>(std::lround(position.y * s.scale_factor))};
  });
  return success();
}

Result<void> MemoryWindow::do_set_size(platform::LogicalSize size) {
  if (auto r = enter("set_size"); !r) return r;
  change([&](State& s) {
    // The window system keeps windows at least as large as their minimum size.
    const double width = std::max(size.width, s.min_size.width);
    const double height = std::max(size.height, s.min_size.height);
    // For example, asking for 300x200 with a minimum of 400x0 at scale 2 gives 400x200 logical,
    // which is 800x400 physical.
    s.size = {static_cast<std::uint32_t>(std::lround(width * s.scale_factor)),
              static_cast<std::uint32_t>(std::lround(height * s.scale_factor))};
  });
  return success();
}

Result<void> MemoryWindow::maximize() {
  if (auto r = enter("maximize"); !r) return r;
  change([](State& s) { s.maximized = true; });
  return success();
}

Result<std::vector<platform::Monitor>> MemoryWindow::available_monitors() {
  if (auto r = enter("available_monitors"); !r) return Error{r.error()};
  return shell()->monitors();
}

Result<void> MemoryWindow::do_set_badge_count(std::optional<std::int64_t> count) {
  if (auto r = enter("set_badge_count"); !r) return r;
  // The badge is recorded on the shell, so every window adds to one shared history.
  shell()->record_badge(count);
  return success();
}

Result<void> MemoryWindow::do_navigate(const url::Url& address, platform::LoadBy by) {
  if (auto r = enter("navigate"); !r) return r;
  change([&](State& s) {
    s.navigations.push_back(address);
    // The href goes into for_user only for LoadBy::user, but url and navigations change for every
    // navigation.
    if (by == platform::LoadBy::user) s.for_user.push_back(address.href());
    s.url = address;
  });
  return success();
}

Result<url::Url> MemoryWindow::url() {
  if (auto r = enter("url"); !r) return Error{r.error()};
  const auto current = state().url;
  // Without a Url from the spec or an earlier navigate, there is no page to report.
  if (!current) return mivon::fail("the web view has no page");
  return *current;
}

Result<void> MemoryWindow::do_eval(const std::string& script, platform::LoadBy by) {
  if (auto r = enter("eval"); !r) return r;
  change([&](State& s) {
    s.scripts.push_back(script);
    if (by == platform::LoadBy::user) s.for_user.push_back(script);
  });
  return success();
}

Result<void> MemoryWindow::reload() {
  if (auto r = enter("reload"); !r) return r;
  change([](State& s) {
    ++s.reloads;
    // A reload counts as a user action in for_user no matter what caused it.
    s.for_user.emplace_back("reload");
  });
  return success();
}

Result<void> MemoryWindow::do_set_zoom(double factor) {
  if (auto r = enter("set_zoom"); !r) return r;
  change([&](State& s) { s.zoom = factor; });
  return success();
}

// ---- shell ----

namespace {

// The shell cannot exist without the embedded settings, and a constructor's initializer list has
// no way to return a Result. A failed build therefore prints the error and aborts the test
// process.
config::AppContext make_context() {
  auto context = config::build_app_context(config::embedded_asset_table());
  if (!context) {
    std::cerr << "in-memory shell: " << context.error() << std::endl;
    std::abort();
  }
  return std::move(context).value();
}

}  // namespace

MemoryShell::MemoryShell(std::filesystem::path data_dir)
    : context_(make_context()), acl_(context_.permissions), data_dir_(std::move(data_dir)) {
  // Starts with one 1920x1080 monitor at origin 0,0 and scale 1.0; set_monitors replaces it.
  monitors_.push_back(platform::Monitor{"Screen 1", {0, 0}, {1920, 1080}, 1.0});
}

// The virtual runtime is shut down in the destructor body, before any member is destroyed.
MemoryShell::~MemoryShell() { runtime_.shutdown(); }

std::shared_ptr<MemoryShell> MemoryShell::create(std::filesystem::path data_dir) {
  // The constructor is private, so make_shared cannot reach it. The shell must be owned by a
  // shared_ptr because do_build_window uses weak_from_this.
  return std::shared_ptr<MemoryShell>(new MemoryShell(std::move(data_dir)));
}

platform::Window MemoryShell::window(const std::string& label) {
  return memory_window(label);
}

std::shared_ptr<MemoryWindow> MemoryShell::memory_window(const std::string& label) {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  // Returns null for an unknown label, including a label that was closed.
  return it == windows_.end() ? nullptr : it->second;
}

std::map<std::string, platform::Window> MemoryShell::windows() {
  const std::lock_guard lock(mutex_);
  // Returns a snapshot that converts each stored window into a platform::Window.
  return {windows_.begin(), windows_.end()};
}

Result<platform::Window> MemoryShell::do_build_window(platform::WindowSpec spec) {
  // The failure check comes before the duplicate check, so an injected build_window failure wins
  // even for a label that already exists.
  if (auto message = failure("build_window", spec.label)) return mivon::fail(*message);
  // The label is copied first because spec is moved into the window on the next line.
  const std::string label = spec.label;
  auto window = std::make_shared<MemoryWindow>(weak_from_this(), std::move(spec));
  const std::lock_guard lock(mutex_);
  // On a duplicate label the new window is dropped, and neither windows_ nor builds_ changes.
  // builds_ keeps a label even after close().
  if (windows_.contains(label)) return mivon::fail("a window labelled " + label + " already exists");
  windows_[label] = window;
  builds_.push_back(label);
  return platform::Window(window);
}

Result<void> MemoryShell::emit(const std::string& event, const json::Value& payload) {
  if (auto message = failure("emit", {})) return mivon::fail(*message);
  const std::lock_guard lock(mutex_);
  // An empty target marks an event sent to every listener, unlike emit_to.
  emitted_.push_back({std::nullopt, event, payload});
  return success();
}

Result<void> MemoryShell::emit_to(const std::string& label, const std::string& event,
                                  const json::Value& payload) {
  if (auto message = failure("emit_to", label)) return mivon::fail(*message);
  const std::lock_guard lock(mutex_);
  emitted_.push_back({label, event, payload});
  return success();
}

Result<void> MemoryShell::add_capability(const acl::Capability& capability) {
  if (auto message = failure("add_capability", {})) return mivon::fail(*message);
  // The capability is recorded only if the ACL store accepted it; the store's error is returned
  // unchanged.
  if (auto added = acl_.add_capability(capability); !added) return added;
  const std::lock_guard lock(mutex_);
  capabilities_.push_back(capability);
  return success();
}

Result<std::filesystem::path> MemoryShell::app_data_dir() {
  if (auto message = failure("app_data_dir", {})) return mivon::fail(*message);
  // The default from create() is an empty path, which this reports as no data folder.
  if (data_dir_.empty()) return mivon::fail("no data folder in this test");
  return data_dir_;
}

Result<std::vector<std::uint8_t>> MemoryShell::random_bytes(std::size_t count) {
  if (auto message = failure("random_bytes", {})) return mivon::fail(*message);
  std::vector<std::uint8_t> bytes(count);
  // Fills the buffer with libsodium's randombytes_buf; a count of 0 gives an empty vector.
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

void MemoryShell::restart() {
  {
    const std::lock_guard lock(mutex_);
    // The count is raised before the throw, so a test that catches RestartRequested can see it.
    ++restarts_;
  }
  throw RestartRequested{};
}

void MemoryShell::fail(const std::string& operation, const std::string& label,
                       const std::string& message) {
  const std::lock_guard lock(mutex_);
  // Setting the same operation and label again replaces the earlier message.
  failures_[{operation, label}] = message;
}

std::optional<std::string> MemoryShell::failure(const std::string& operation,
                                                const std::string& label) const {
  const std::lock_guard lock(mutex_);
  // The exact label is tried before the empty one. For example, with show failing as A for main
  // and as B for every label, window main gets A and any other window gets B. Shell operations
  // pass an empty label, so only the general entry can match them.
  for (const auto& key : {std::pair{operation, label}, std::pair{operation, std::string()}}) {
    if (const auto it = failures_.find(key); it != failures_.end()) return it->second;
  }
  return std::nullopt;
}

void MemoryShell::focus(const std::optional<std::string>& label) {
  const std::lock_guard lock(mutex_);
  focused_ = label;
}

std::optional<std::string> MemoryShell::focused() const {
  const std::lock_guard lock(mutex_);
  return focused_;
}

void MemoryShell::close(const std::string& label) {
  const std::lock_guard lock(mutex_);
  windows_.erase(label);
  // A closed window also loses focus. Tests still holding its shared_ptr can keep using it.
  if (focused_ == label) focused_.reset();
}

void MemoryShell::set_monitors(std::vector<platform::Monitor> monitors) {
  const std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

std::vector<platform::Monitor> MemoryShell::monitors() const {
  const std::lock_guard lock(mutex_);
  return monitors_;
}

std::shared_ptr<MemoryShell::Answer> MemoryShell::invoke(
    const std::string& label, const std::string& command, platform::Payload payload,
    std::variant<acl::LocalOrigin, std::string> origin) {
  // The responder captures the Answer by shared_ptr, so a reply arriving after invoke returns
  // still has somewhere to land.
  auto answer = std::make_shared<Answer>();
  platform::Responder responder([answer](bool ok, const json::Value& value) {
    answer->ok = ok;
    answer->value = value;
    answer->answered = true;
  });
  platform::CommandCall call{command, std::move(payload), window(label), responder};
  const acl::Caller caller{std::move(origin), label, label};
  const std::string origin_text = std::holds_alternative<acl::LocalOrigin>(caller.origin)
                                      ? "app://localhost"
                                      : std::get<std::string>(caller.origin);
  // Event commands such as listen are served from this shell's listeners_ registry for the calling
  // window and origin.
  const auto shell_commands = [this, label, origin_text](platform::CommandCall c) {
    return platform::handle_event_command(listeners_, label, origin_text, c);
  };
  // Passes the ACL store, the caller, the event-command handler and the test's
  // hooks.command_handler to route_command, which answers through the responder.
  platform::route_command(acl_, caller, shell_commands, hooks.command_handler, std::move(call));
  // answered stays false until something calls the responder.
  return answer;
}

void MemoryShell::record_badge(std::optional<std::int64_t> count) {
  const std::lock_guard lock(mutex_);
  badges_.push_back(count);
}

std::optional<std::int64_t> MemoryShell::badge() const {
  const std::lock_guard lock(mutex_);
  // Gives nullopt both when nothing was recorded and when the last call cleared the badge;
  // badge_history tells them apart.
  return badges_.empty() ? std::nullopt : badges_.back();
}

std::vector<std::optional<std::int64_t>> MemoryShell::badge_history() const {
  const std::lock_guard lock(mutex_);
  return badges_;
}

std::vector<EmittedEvent> MemoryShell::emitted() const {
  const std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<acl::Capability> MemoryShell::capabilities() const {
  const std::lock_guard lock(mutex_);
  return capabilities_;
}

std::vector<std::string> MemoryShell::window_builds() const {
  const std::lock_guard lock(mutex_);
  return builds_;
}

int MemoryShell::restarts() const {
  const std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace mivon::testing
