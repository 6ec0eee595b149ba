#include "gtk/gtk_window.h"

#include <algorithm>
#include <cmath>

#include "gtk/desktop_services.h"
#include "gtk/gtk_shell.h"
#include "gtk/pointer_shortcuts.h"
#include "gtk/menu_bar.h"
#include "gtk/page_maker.h"
#include "gtk/scheme_handlers.h"
#include "gtk/view_teardown.h"

namespace mivon::platform::gtk {

namespace {

constexpr char closed_message[] = "the window is closed";

std::string local_address(const std::string& path) { return "app://localhost/" + path; }

std::string address_text(const WindowAddress& address) {
  if (const auto* local = std::get_if<LocalPath>(&address)) return local_address(local->path);
  return std::get<url::Url>(address).href();
}

}  // namespace

GtkAppWindow::GtkAppWindow(std::weak_ptr<GtkShell> shell, WindowSpec spec)
    : shell_(std::move(shell)), label_(spec.label), spec_(std::move(spec)) {}

GtkAppWindow::~GtkAppWindow() {
  // Normally gone with the native window already; this covers a window freed before that.
  disconnect_signals();
}

App GtkAppWindow::app() const { return shell_.lock()->app(); }

Result<void> GtkAppWindow::create() {
  const auto shell = shell_.lock();
  if (!shell) return fail("the application has ended");

  window_ = gtk_application_window_new(shell->application());
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec_.inner_size.width),
                              static_cast<int>(spec_.inner_size.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(spec_.min_inner_size.width);
  hints.min_height = static_cast<int>(spec_.min_inner_size.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context(),
                                       "user-content-manager", shell->content_manager(), nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  self_while_alive_ = shared_from_this();
  connect_signals();
  connect_pointer_shortcuts(view_, shell_, label_);
  // A window opens at the user's request (a press, a menu item), or at start on the start page.
  record_program_load(presses_);
  webkit_web_view_load_uri(view_, address_text(spec_.address).c_str());
  if (spec_.visible) gtk_widget_show(window_);
  return success();
}

void GtkAppWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void GtkAppWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  // Before the engine's own handlers, which take the press to the page.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "touch-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(on_key_release), this);
  g_signal_connect(view_, "focus-out-event", G_CALLBACK(on_focus_out), this);
}

void GtkAppWindow::disconnect_signals() {
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
}

Result<void> GtkAppWindow::change(std::function<Result<void>(GtkWindow*)> fn) {
  const auto shell = shell_.lock();
  if (!shell) return fail("the application has ended");
  auto run = [self = shared_from_this(), fn = std::move(fn)]() -> Result<void> {
    if (self->window_ == nullptr) return fail(closed_message);
    return fn(GTK_WINDOW(self->window_));
  };
  if (shell->main_thread().is_main_thread()) return run();
  shell->main_thread().post([run = std::move(run)] { (void)run(); });
  return success();
}

template <class T>
Result<T> GtkAppWindow::query(std::function<Result<T>(GtkWindow*)> fn) {
  const auto shell = shell_.lock();
  if (!shell) return fail("the application has ended");
  std::optional<Result<T>> answer;
  auto run = [&] {
    answer = window_ == nullptr ? Result<T>(fail(closed_message)) : fn(GTK_WINDOW(window_));
  };
  shell->main_thread().run_and_wait(run);
  if (!answer) return fail("the application is ending");
  return std::move(*answer);
}

Result<void> GtkAppWindow::show() {
  return change([](GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    return success();
  });
}

Result<void> GtkAppWindow::hide() {
  return change([](GtkWindow* w) {
    gtk_widget_hide(GTK_WIDGET(w));
    return success();
  });
}

Result<void> GtkAppWindow::unminimize() {
  return change([](GtkWindow* w) {
    gtk_window_deiconify(w);
    return success();
  });
}

Result<void> GtkAppWindow::set_focus() {
  return change([](GtkWindow* w) {
    gtk_window_present(w);
    return success();
  });
}

Result<void> GtkAppWindow::do_set_title(const std::string& title) {
  return change([title](GtkWindow* w) {
    gtk_window_set_title(w, title.c_str());
    return success();
  });
}

Result<std::string> GtkAppWindow::title() {
  return query<std::string>([](GtkWindow* w) -> Result<std::string> {
    const char* title = gtk_window_get_title(w);
    return std::string(title != nullptr ? title : "");
  });
}

Result<bool> GtkAppWindow::is_focused() {
  return query<bool>([](GtkWindow* w) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_is_active(w);
  });
}

Result<bool> GtkAppWindow::is_visible() {
  return query<bool>([](GtkWindow* w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; });
}

Result<bool> GtkAppWindow::is_minimized() {
  return query<bool>([this](GtkWindow*) -> Result<bool> { return minimized_; });
}

Result<bool> GtkAppWindow::is_maximized() {
  return query<bool>([](GtkWindow* w) -> Result<bool> { return gtk_window_is_maximized(w) != 0; });
}

Result<bool> GtkAppWindow::is_fullscreen() {
  return query<bool>([this](GtkWindow*) -> Result<bool> { return fullscreen_; });
}

Result<double> GtkAppWindow::scale_factor() {
  return query<double>([](GtkWindow* w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
}

Result<PhysicalPosition> GtkAppWindow::outer_position() {
  return query<PhysicalPosition>([](GtkWindow* w) -> Result<PhysicalPosition> {
    int x = 0;
    int y = 0;
    gtk_window_get_position(w, &x, &y);  // the frame's corner under a window manager
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalSize> GtkAppWindow::inner_size() {
  return query<PhysicalSize>([](GtkWindow* w) -> Result<PhysicalSize> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return PhysicalSize{static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale)};
  });
}

Result<void> GtkAppWindow::do_set_position(LogicalPosition position) {
  return change([position](GtkWindow* w) {
    gtk_window_move(w, static_cast<int>(std::lround(position.x)),
                    static_cast<int>(std::lround(position.y)));
    return success();
  });
}

Result<void> GtkAppWindow::do_set_size(LogicalSize size) {
  return change([size](GtkWindow* w) {
    // The size was checked to be positive; less than a pixel still makes one.
    const int width = std::max(1, static_cast<int>(std::lround(size.width)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height)));
    // A window that has not been shown yet takes its first size from the default size.
    gtk_window_set_default_size(w, width, height);
    gtk_window_resize(w, width, height);
    return success();
  });
}

Result<void> GtkAppWindow::maximize() {
  return change([](GtkWindow* w) {
    gtk_window_maximize(w);
    return success();
  });
}

Result<std::vector<Monitor>> GtkAppWindow::available_monitors() {
  return query<std::vector<Monitor>>([](GtkWindow* w) -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      monitors.push_back(Monitor{model != nullptr ? model : "",
                                 {area.x * scale, area.y * scale},
                                 {static_cast<std::uint32_t>(area.width * scale),
                                  static_cast<std::uint32_t>(area.height * scale)},
                                 static_cast<double>(scale)});
    }
    return monitors;
  });
}

Result<void> GtkAppWindow::do_set_badge_count(std::optional<std::int64_t> count) {
  const auto shell = shell_.lock();
  if (!shell) return fail("the application has ended");
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell->application()));
  return send_launcher_badge(bus, shell->context().config.app_identifier, count);
}

Result<void> GtkAppWindow::do_navigate(const url::Url& address, LoadBy by) {
  return change([this, href = address.href(), by](GtkWindow*) {
    if (by == LoadBy::user) record_program_load(presses_);
    webkit_web_view_load_uri(view_, href.c_str());
    return success();
  });
}

Result<url::Url> GtkAppWindow::url() {
  return query<url::Url>([this](GtkWindow*) -> Result<url::Url> {
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr) return fail("the web view has no page");
    auto parsed = url::parse(uri);
    if (!parsed) return fail(std::string("the web view's address does not parse: ") + uri);
    return std::move(*parsed);
  });
}

Result<void> GtkAppWindow::do_eval(const std::string& script, LoadBy by) {
  return change([this, script, by](GtkWindow*) {
    if (by == LoadBy::user) record_program_load(presses_);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return success();
  });
}

Result<void> GtkAppWindow::reload() {
  return change([this](GtkWindow*) {
    record_program_load(presses_);
    webkit_web_view_reload(view_);
    return success();
  });
}

Result<void> GtkAppWindow::do_set_zoom(double factor) {
  return change([this, factor](GtkWindow*) {
    webkit_web_view_set_zoom_level(view_, factor);
    return success();
  });
}

// ---- signals (main thread) ----

void GtkAppWindow::send_window_event(const WindowEvent& event) {
  const auto shell = shell_.lock();
  if (!shell) return;
  const Window self = shared_from_this();
  for (const auto& hook : shell->hooks().window_event_hooks) hook(self, event);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, GtkAppWindow* window) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  window->send_window_event(event);
  return event.close.prevented() ? TRUE : FALSE;
}

gboolean GtkAppWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, GtkAppWindow* window) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalPosition position{x * scale, y * scale};
  const PhysicalSize size{static_cast<std::uint32_t>(width * scale),
                          static_cast<std::uint32_t>(height * scale)};
  if (window->last_size_ != size) {
    window->last_size_ = size;
    WindowEvent event;
    event.kind = WindowEvent::Kind::resized;
    event.size = size;
    window->send_window_event(event);
  }
  if (window->last_position_ != position) {
    window->last_position_ = position;
    WindowEvent event;
    event.kind = WindowEvent::Kind::moved;
    event.position = position;
    window->send_window_event(event);
  }
  return FALSE;
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                       GtkAppWindow* window) {
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) != 0) {
    WindowEvent focus;
    focus.kind = (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0
                     ? WindowEvent::Kind::focused
                     : WindowEvent::Kind::unfocused;
    window->send_window_event(focus);
  }
  return FALSE;
}

void GtkAppWindow::on_destroy(GtkWidget*, GtkAppWindow* window) {
  const auto keep = window->self_while_alive_;
  // The view goes after this handler, and its last signals would find the window half gone.
  window->disconnect_signals();
  // Keys can no longer reach the view, so the engine's widget for them can go now.
  if (window->view_ != nullptr) free_hidden_widgets(window->view_);
  WindowEvent event;
  event.kind = WindowEvent::Kind::destroyed;
  window->send_window_event(event);
  if (const auto shell = window->shell_.lock()) shell->forget_window(window->label_);
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->self_while_alive_.reset();
}

void GtkAppWindow::on_title(WebKitWebView*, GParamSpec*, GtkAppWindow* window) {
  window->report_title();
}

void GtkAppWindow::report_title() {
  titled_error_page_ = error_page_.has_value();
  if (!spec_.hooks.title) return;
  PageTitle title;
  const char* text = webkit_web_view_get_title(view_);
  title.text = text != nullptr ? text : "";
  if (error_page_) title.failed_address = url::parse(*error_page_);
  spec_.hooks.title(shared_from_this(), title);
}

void GtkAppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                   GtkAppWindow* window) {
  const auto shell = window->shell_.lock();
  if (!shell) return;
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The view still reports the previous address here, and the latest navigation decision
      // may have been any frame's: the main resource tells the main frame's own address when it
      // starts loading (on_resource_load_started).
      ++window->loads_;
      window->load_reported_ = false;
      window->load_failed_ = false;
      // The engine starts its error page right after the failed load ends.
      window->error_page_ = std::exchange(window->error_page_next_, std::nullopt);
      return;
    case WEBKIT_LOAD_REDIRECTED:
      // A server redirect takes the load to another address, maybe on another site. The view
      // already reports the new address.
      if (!window->load_reported_) {
        window->report_started(uri);
      } else {
        window->report_page_load(uri, PageLoadEvent::redirected, load_redirected(window->presses_));
      }
      return;
    case WEBKIT_LOAD_COMMITTED:
      // The old page's listeners and calls went with it; only the new page's origin may listen now.
      window->calls_.page_committed();
      shell->listeners().page_committed(window->label_, page_origin(uri));
      // The engine tells no new title when the page before had none, as its error page has not.
      if (window->error_page_ || window->titled_error_page_) window->report_title();
      if (uri != nullptr && names_no_site(uri)) {
        if (!window->spec_.hooks.page_load) return;
        ask_page_maker(view, [weak = window->weak_from_this(), load = window->loads_,
                              press = load_started(window->presses_).press,
                              address = std::string(uri)](std::optional<url::Url> maker) {
          const auto self = weak.lock();
          if (!self || self->view_ == nullptr || self->loads_ != load) return;
          self->report_page_load(address.c_str(), PageLoadEvent::started, {press, maker});
        });
        return;
      }
      // A load without a main resource of its own to tell its address before this.
      if (!window->load_reported_) window->report_started(uri);
      window->report_page_load(uri, PageLoadEvent::committed);
      return;
    case WEBKIT_LOAD_FINISHED:
      // A load that failed or was cancelled (also by a newer navigation) still ends with a
      // finished event, which reports the address of whatever the view goes to next.
      if (window->load_failed_) return;
      window->report_page_load(uri, PageLoadEvent::finished);
      return;
  }
}

void GtkAppWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                            WebKitURIRequest*, GtkAppWindow* window) {
  if (resource != webkit_web_view_get_main_resource(view)) return;
  window->report_started(webkit_web_resource_get_uri(resource));
}

gboolean GtkAppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                      GError* error, GtkAppWindow* window) {
  window->load_failed_ = true;
  // A load stopped for another one (a click, the way back) did not fail: the newer load tells.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  window->report_page_load(uri, PageLoadEvent::failed);
  // The engine's own handler, which runs after this one, shows its error page for the failure
  // unless the load became a download or a plug-in's.
  if (uri != nullptr &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    window->error_page_next_ = uri;
  }
  return FALSE;
}

void GtkAppWindow::report_started(const char* address) {
  if (address == nullptr || names_no_site(address)) return;
  load_reported_ = true;
  report_page_load(address, PageLoadEvent::started, load_started(presses_));
}

void GtkAppWindow::report_page_load(const char* address, PageLoadEvent event,
                                    const PageLoadDetails& details) {
  if (!spec_.hooks.page_load || address == nullptr) return;
  if (const auto parsed = url::parse(address)) {
    spec_.hooks.page_load(shared_from_this(), *parsed, event, details);
  }
}

gboolean GtkAppWindow::on_press(GtkWidget*, GdkEvent* event, GtkAppWindow* window) {
  // A double click also brings a press of its own after its two; a modifier is held for a press
  // that follows; a held key repeats its press, and a key the page does not take reaches the
  // view twice, so a key counts once as it goes down; a tap brings the engine's own button press
  // between its touch's begin and end.
  std::optional<PressPoint> point;
  PressRef press;
  const auto sequence = reinterpret_cast<std::uintptr_t>(gdk_event_get_event_sequence(event));
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      point.emplace();
      gdk_event_get_coords(event, &point->x, &point->y);  // where the engine takes it from too
      press = event->type == GDK_TOUCH_BEGIN ? record_touch_begin(window->presses_, sequence)
                                             : record_press(window->presses_);
      break;
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      record_touch_end(window->presses_, sequence);
      return FALSE;
    case GDK_KEY_PRESS:
      if (event->key.is_modifier) return FALSE;
      press = record_key_press(window->presses_, event->key.hardware_keycode);
      break;
    default:
      return FALSE;
  }
  if (!press) return FALSE;
  // Where the press lands is asked now, not when a request comes: by then a frame may have moved
  // the focus. The view passes the press on after this handler, so the page answers before it
  // sees the press, and anything the press makes it do reaches the shell after the answer.
  ask_pressed_page(window->view_, point,
                   [weak = window->weak_from_this(), number = press->number](PressAnswer answer) {
                     if (const auto self = weak.lock(); self && self->view_ != nullptr) {
                       record_press_told(self->presses_, number, std::move(answer.page),
                                         std::move(answer.link));
                     }
                   });
  return FALSE;
}

gboolean GtkAppWindow::on_key_release(GtkWidget*, GdkEventKey* event, GtkAppWindow* window) {
  record_key_release(window->presses_, event->hardware_keycode);
  return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget*, GdkEventFocus*, GtkAppWindow* window) {
  record_focus_out(window->presses_);
  return FALSE;
}

namespace {

// The engine names the asking page only in the Referer header; a page may leave it out, which
// then leaves the request without a source.
std::optional<url::Url> referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referrer == nullptr) return std::nullopt;
  return url::parse(referrer);
}

// A redirect's decision comes before its hop's request, whose headers it holds already: the main
// frame's request is for a document, a frame's for an iframe.
bool is_main_frame_redirect(WebKitNavigationAction* action) {
  if (!webkit_navigation_action_is_redirect(action)) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* destination = headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  return destination != nullptr && std::string_view(destination) == "document";
}

}  // namespace

bool GtkAppWindow::ask_new_window(WebKitNavigationAction* action, const url::Url& address) {
  if (!spec_.hooks.new_window) return false;
  return spec_.hooks.new_window(new_window_request(
      presses_, address, referrer_of(webkit_navigation_action_get_request(action)),
      webkit_navigation_action_is_user_gesture(action) != 0));
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, GtkAppWindow* window) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Behind the display isolation of the shell's pages: one of them is shown only as the
    // view's own page, never in a frame of another page, whose origin would borrow its rights.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        is_local_address(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const auto address = url::parse(uri != nullptr ? uri : "");

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Ignoring the decision also keeps the view from raising `create` for it.
    if (address && window->ask_new_window(action, *address)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The command endpoint is for the bridge's requests only, never a page to show.
  if (!address || address->scheme == "ipc") {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (window->spec_.hooks.navigation &&
      !window->spec_.hooks.navigation(
          window->shared_from_this(),
          navigation_request(window->presses_, *address, webkit_navigation_action_is_user_gesture(action) != 0,
                             is_main_frame_redirect(action)))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                   GtkAppWindow* window) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (const auto address = url::parse(uri != nullptr ? uri : "")) {
    (void)window->ask_new_window(action, *address);
  }
  return nullptr;  // the program opens its own windows
}

}  // namespace mivon::platform::gtk
