#include "gtk/gtk_shell.h"

#include <glib-unix.h>
#include <sodium.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "gtk/gtk_window.h"
#include "platform/desktop_entry.h"
#include "platform/restart_arguments.h"
#include "gtk/downloads.h"
#include "gtk/menu_bar.h"
#include "gtk/rendering_probe.h"
#include "gtk/run_application.h"
#include "gtk/scheme_handlers.h"
#include "gtk/scheme_registration.h"
#include "updater/platform_key.h"

namespace mivon::platform::gtk {

namespace {

[[noreturn]] void fail_start(const std::string& error) {
  std::cerr << "failed to start Mivon: " << error << std::endl;
  std::abort();
}

// Uniqueness needs a session bus. Without one, GLib would start a bus of its own that outlives
// the program, so the program runs as a plain, non-unique instance instead.
bool session_bus_available() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

GtkShell::GtkShell(config::AppContext context, AppHooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      acl_(context_.permissions),
      links_(context_.config.services["deep-link"]["desktop"]["schemes"][0].get<std::string>()) {}

GtkShell::~GtkShell() { stop(); }

void GtkShell::stop() { shut_down(true); }

void GtkShell::shut_down(bool announce_exit) {
  if (stopped_) return;
  stopped_ = true;
  // A signal arriving from here on would find the shell half taken down.
  for (const guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  // From the destructor there is no handle left to give the hook, and nothing to tell.
  if (const auto self = weak_from_this().lock(); announce_exit && self && ready_ && hooks_.run_event_hook) {
    hooks_.run_event_hook(App(self), RunEvent{RunEvent::Kind::exit});
  }
  // Workers waiting for the main thread are let go before the pool waits for them.
  if (main_queue_) main_queue_->close();
  // An update check in flight would hold its worker on a silent server for up to a minute.
  updater_.stop();
  if (runtime_) runtime_->shutdown();
  // Views first: the engine hands a view's storage to the context when the view goes.
  std::map<std::string, std::shared_ptr<GtkAppWindow>> windows;
  {
    const std::lock_guard lock(mutex_);
    windows = windows_;
  }
  for (const auto& [label, window] : windows) window->destroy();
  {
    const std::lock_guard lock(mutex_);
    windows_.clear();
  }
  content_manager_.reset();
  web_context_.reset();
  appearance_.reset();
  // The engine writes local storage late and has no call to flush it: what a page stored just
  // before quitting reaches the disk only if the loop runs a little after the views are gone.
  if (ready_) run_loop_for(std::chrono::milliseconds(300));
}

int GtkShell::run(int argc, char** argv) {
  argv_.assign(argv, argv + argc);
  std::error_code no_link;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", no_link);
  // Sets the environment, so before any thread of ours and before the engine starts.
  choose_engine_compositing();
  if (sodium_init() < 0) {
    std::cerr << "the system's random source is not available" << std::endl;
    std::abort();
  }
  runtime_ = std::make_unique<runtime::WorkerPool>();
  main_queue_ = std::make_unique<runtime::MainQueue>(
      [this] { g_main_context_invoke(nullptr, G_SOURCE_FUNC(on_main_queue), this); });

  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!session_bus_available()) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  application_.reset(gtk_application_new(context_.config.app_identifier.c_str(), flags));
  GApplication* application = G_APPLICATION(application_.get());
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), this);

  // The single-instance guard goes first: a later copy hands over its command line and ends here,
  // before any window exists.
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    // A running copy would have answered (this copy would be remote, not failed): the bus
    // refused the name or failed. Without the guard the program still works, so it starts.
    g_clear_error(&error);
    g_application_set_flags(application, static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(application, nullptr, &error)) fail_start(error->message);
  }
  if (g_application_get_is_remote(application)) {
    const int status = g_application_run(application, argc, argv);
    stop();
    return status;
  }

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal, G_SOURCE_FUNC(on_quit_signal), this));
  }
  const int status = g_application_run(application, argc, argv);
  stop();
  return status;
}

void GtkShell::run_loop_for(std::chrono::milliseconds duration) {
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(static_cast<guint>(duration.count()), G_SOURCE_FUNC(on_loop_timeout), loop);
  g_main_loop_run(loop);
}

gboolean GtkShell::on_loop_timeout(GMainLoop* loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_quit_signal(GtkShell* self) {
  self->quit();
  return G_SOURCE_CONTINUE;
}

gboolean GtkShell::on_main_queue(GtkShell* self) {
  self->main_queue_->run_pending();
  return G_SOURCE_REMOVE;
}

void GtkShell::on_startup(GApplication* application, GtkShell* shell) {
  shell->appearance_ = DesktopAppearance::follow(g_application_get_dbus_connection(application));
  shell->set_up_web_context();
  const config::WindowIcon& icon = shell->context_.default_window_icon;
  g_autoptr(GBytes) pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(
      pixels, GDK_COLORSPACE_RGB, TRUE, 8, config::WindowIcon::width, config::WindowIcon::height,
      config::WindowIcon::width * 4);
  gtk_window_set_default_icon(pixbuf);
  if (shell->hooks_.menu_builder) {
    auto menu = shell->hooks_.menu_builder(shell->app());
    if (!menu) fail_start(menu.error());
    install_menu_bar(shell, *menu);
  }
}

void GtkShell::set_up_web_context() {
  // Cookies, storage and caches in the program's own folders, kept across starts (a plain
  // context keeps no cookies and names its folders after the executable).
  const std::string& id = context_.config.app_identifier;
  g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_autofree gchar* cookie_file = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookie_file, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  // The windows show remote content, so the web processes run sandboxed.
  webkit_web_context_set_sandbox_enabled(web_context(), TRUE);
  register_schemes(web_context(), this);
  watch_downloads(web_context(), this);

  content_manager_.reset(webkit_user_content_manager_new());
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager(), script);
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                              GtkShell* shell) {
  std::vector<std::string> args = arguments_of(command_line);
  const std::vector<std::string> after_program(args.size() > 1 ? args.begin() + 1 : args.end(),
                                               args.end());
  if (!shell->ready_) {
    shell->ready_ = true;
    shell->links_.set_launch_links(shell->links_.links_in(after_program));
    if (shell->hooks_.setup) {
      if (auto done = shell->hooks_.setup(shell->app()); !done) {
        std::cerr << "Failed to setup app: " << done.error() << std::endl;
        std::abort();
      }
    }
    // Links of the scheme reach the program only once the desktop knows it as their handler,
    // which it can only be once the desktop sees its .desktop file. Done after set-up, whose
    // main window starts the web process: reading the desktop's MIME files then overlaps it.
    // From a folder whose name is not UTF-8 no entry can name the program: the desktop keeps the
    // entry and the handler it has rather than be handed links for an entry that starts nothing.
    const auto& bundle = shell->updater_.bundle();
    const std::filesystem::path executable = bundle ? *bundle / updater::bundle_executable : "";
    if (!bundle || can_name_in_desktop_entry(executable.string())) {
      if (bundle) (void)register_own_desktop_entry(shell->context_.config.app_identifier, *bundle, executable);
      (void)claim_scheme_handler(
          shell->context_.config.app_identifier,
          shell->context_.config.services["deep-link"]["desktop"]["schemes"][0].get<std::string>());
    }
    if (shell->hooks_.run_event_hook) {
      shell->hooks_.run_event_hook(shell->app(), RunEvent{RunEvent::Kind::ready});
    }
    return 0;
  }

  // A later launch.
  const char* cwd = g_application_command_line_get_cwd(command_line);
  shell->links_.deliver(shell->links_.links_in(after_program));
  if (shell->hooks_.second_instance) {
    shell->runtime_->spawn([app = shell->app(), hook = shell->hooks_.second_instance,
                            args = std::move(args), dir = std::string(cwd != nullptr ? cwd : "")] {
      hook(app, args, dir);
    });
  }
  return 0;
}

void GtkShell::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (ready_ && hooks_.run_event_hook) {
    hooks_.run_event_hook(app(), RunEvent{RunEvent::Kind::exit_requested});
  }
  g_application_quit(G_APPLICATION(application_.get()));
}

Window GtkShell::window(const std::string& label) {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::map<std::string, Window> GtkShell::windows() {
  const std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<GtkAppWindow> GtkShell::window_for_view(WebKitWebView* view) {
  const std::lock_guard lock(mutex_);
  for (const auto& [label, window] : windows_) {
    if (window->view() == view && view != nullptr) return window;
  }
  return nullptr;
}

void GtkShell::choose_menu_item(const MenuEvent& event) {
  for (const auto& handler : hooks_.menu_event_handlers) handler(app(), event);
}

void GtkShell::forget_window(const std::string& label) {
  listeners_.forget_view(label);
  const std::lock_guard lock(mutex_);
  windows_.erase(label);
}

Result<Window> GtkShell::do_build_window(WindowSpec spec) {
  const std::string label = spec.label;
  auto window = std::make_shared<GtkAppWindow>(weak_from_this(), std::move(spec));
  {
    const std::lock_guard lock(mutex_);
    if (windows_.contains(label)) return fail("a window labelled " + label + " already exists");
    windows_[label] = window;
  }
  if (main_queue_->is_main_thread()) {
    if (auto created = window->create(); !created) {
      forget_window(label);
      return Error{created.error()};
    }
  } else {
    main_queue_->post([this, window, label] {
      if (!window->create()) forget_window(label);
    });
  }
  return Window(window);
}

void GtkShell::deliver(const std::vector<Delivery>& deliveries, const std::string& event,
                       const json::Value& payload) {
  for (const Delivery& delivery : deliveries) {
    if (const Window target = window(delivery.view)) {
      (void)target->eval(delivery_script(delivery.handler, event, payload));
    }
  }
}

Result<void> GtkShell::emit(const std::string& event, const json::Value& payload) {
  deliver(listeners_.receivers(event, std::nullopt), event, payload);
  return success();
}

Result<void> GtkShell::emit_to(const std::string& label, const std::string& event,
                               const json::Value& payload) {
  deliver(listeners_.receivers(event, label), event, payload);
  return success();
}

Result<void> GtkShell::add_capability(const acl::Capability& capability) {
  return acl_.add_capability(capability);
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
  const char* data = g_get_user_data_dir();
  if (data == nullptr || *data == '\0') return fail("no data folder for this user");
  return std::filesystem::path(data) / context_.config.app_identifier;
}

Result<std::vector<std::uint8_t>> GtkShell::random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

void GtkShell::restart() {
  // The new copy must find the name free, or it would hand its command line to this one and end.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()))) {
    [[maybe_unused]] g_autoptr(GVariant) released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", context_.config.app_identifier.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  }
  // The launch's custom-scheme links were handled once; passing them on would replay them.
  std::vector<std::string> args = restart_arguments(argv_, links_.scheme());
  // As quitting does, minus the exit event (no window.json): what a page just put in local
  // storage reaches the disk only once the views and the context are gone and the loop has run.
  shut_down(false);

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The path this copy started from: after an install it holds the new program, while
  // /proc/self/exe still names the replaced one.
  if (posix_spawn(&pid, executable_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "Mivon could not restart" << std::endl;
  }
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(0);
}

int run_application(config::AppContext context, AppHooks hooks, int argc, char** argv) {
  const auto shell = std::make_shared<GtkShell>(std::move(context), std::move(hooks));
  return shell->run(argc, argv);
}

}  // namespace mivon::platform::gtk
