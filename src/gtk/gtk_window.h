#pragma once

// An app window on GTK: a GtkApplicationWindow holding one WebKitWebView. The native objects live
// on the main thread only; calls from workers are carried there (changes queued in order, queries
// waited for). The window's signal handlers go when its native window does, so no signal reaches
// a window that has been destroyed or freed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/call_order.h"
#include "platform/press_ledger.h"

namespace mivon::platform::gtk {

class GtkShell;

class GtkAppWindow : public AppWindow, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  GtkAppWindow(std::weak_ptr<GtkShell> shell, WindowSpec spec);
  ~GtkAppWindow() override;

  // Creates the native window and web view and loads the address (main thread).
  Result<void> create();
  // The web view, null once the window is destroyed (main thread).
  WebKitWebView* view() const { return view_; }
  // The web-view hooks the program gave the window (main thread).
  const WebViewHooks& hooks() const { return spec_.hooks; }
  // The order of the command calls of the view's pages; a committed page starts a new line
  // (main thread).
  ViewCalls& calls() { return calls_; }
  // Destroys the native window and its web view, as closing it for good would (main thread).
  void destroy();

  const std::string& label() const override { return label_; }
  App app() const override;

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
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Result<void> maximize() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<url::Url> url() override;
  Result<void> reload() override;

 private:
  Result<void> do_set_title(const std::string& title) override;
  Result<void> do_set_position(LogicalPosition position) override;
  Result<void> do_set_size(LogicalSize size) override;
  Result<void> do_set_badge_count(std::optional<std::int64_t> count) override;
  Result<void> do_navigate(const url::Url& address, LoadBy by) override;
  Result<void> do_eval(const std::string& script, LoadBy by) override;
  Result<void> do_set_zoom(double factor) override;

  // Runs a change on the main thread: at once there, queued from a worker (which does not wait,
  // so a failure there is not reported back).
  Result<void> change(std::function<Result<void>(GtkWindow*)> fn);
  // Runs a query on the main thread and waits for its answer.
  template <class T>
  Result<T> query(std::function<Result<T>(GtkWindow*)> fn);

  // Signal handlers, all on the main thread.
  void connect_signals();
  void disconnect_signals();
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, GtkAppWindow* self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, GtkAppWindow* self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, GtkAppWindow* self);
  static void on_destroy(GtkWidget* widget, GtkAppWindow* self);
  static void on_title(WebKitWebView* view, GParamSpec* spec, GtkAppWindow* self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkAppWindow* self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, GtkAppWindow* self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, GtkAppWindow* self);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, GtkAppWindow* self);
  static gboolean on_press(GtkWidget* widget, GdkEvent* event, GtkAppWindow* self);
  static gboolean on_key_release(GtkWidget* widget, GdkEventKey* event, GtkAppWindow* self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, GtkAppWindow* self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, GtkAppWindow* self);

  // Tells the page-load hook that the main frame's page at `address` starts loading. A page whose
  // address names no site of its own waits until it has replaced the old one.
  void report_started(const char* address);
  void report_page_load(const char* address, PageLoadEvent event,
                        const PageLoadDetails& details = {});
  // Tells the title hook the page's title, and the failed address while the engine's error page
  // is shown.
  void report_title();
  // A page's request for a new window, as the new-window hook answers it.
  bool ask_new_window(WebKitNavigationAction* action, const url::Url& address);
  void send_window_event(const WindowEvent& event);

  std::weak_ptr<GtkShell> shell_;
  const std::string label_;
  WindowSpec spec_;

  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool minimized_ = false;
  bool fullscreen_ = false;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  // The main frame's loads, counted as they start so that a late answer about an earlier one is
  // dropped, and whether the page-load hook has heard of the current one.
  std::uint64_t loads_ = 0;
  bool load_reported_ = false;
  // Whether the current load failed: its finish is no page shown.
  bool load_failed_ = false;
  // A failed load whose error page the engine loads next; the address whose error page the view
  // shows (or is loading); and whether the title last reported was an error page's.
  std::optional<std::string> error_page_next_;
  std::optional<std::string> error_page_;
  bool titled_error_page_ = false;
  ViewCalls calls_;
  // The user's presses in the view and what each may still hand on; the loads the program
  // starts on the user's behalf count as presses.
  PressLedger presses_;
  std::shared_ptr<GtkAppWindow> self_while_alive_;
};

}  // namespace mivon::platform::gtk
