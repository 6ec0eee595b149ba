/*
 * Runs a script in a window's web view from a worker thread and blocks until the engine answers or
 * the timeout passes. The caller keeps the future, while the Pending holding its promise goes to
 * the engine on the main thread and is freed by on_finished once the engine calls back.
 */
#include "gtk/evaluate.h"

#include <future>

#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"

namespace mivon::platform::gtk {

namespace {

struct Pending {
  std::promise<Result<json::Value>> answer;
};

// Main thread. Takes over the Pending that the call was given.
void on_finished(GObject* source, GAsyncResult* result, Pending* given) {
  // Owning the Pending here frees it on every return below.
  const std::unique_ptr<Pending> pending(given);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    pending->answer.set_value(fail(error != nullptr ? error->message : "script failed"));
    return;
  }
  // A function that returns nothing yields undefined, which comes back as JSON null.
  if (jsc_value_is_undefined(value)) {
    pending->answer.set_value(json::Value(nullptr));
  } else {
    g_autofree char* text = jsc_value_to_json(value, 0);
    pending->answer.set_value(json::read(text != nullptr ? text : "null", json::repeats_allowed()));
  }
}

}  // namespace

Result<json::Value> evaluate_and_wait(const Window& window, const std::string& body,
                                      std::chrono::milliseconds timeout) {
  const auto gtk_window = std::dynamic_pointer_cast<GtkAppWindow>(window);
  if (!gtk_window) return fail("not a window of this shell");
  App app = gtk_window->app();
  // The engine's callback runs on the main loop, so waiting here would block the only thread that
  // could answer.
  if (app->main_thread().is_main_thread()) return fail("cannot wait for a script on the main thread");

  auto pending = std::make_unique<Pending>();
  auto future = pending->answer.get_future();
  // Stays false when the view is gone; the lambda then keeps the Pending, which the unique_ptr
  // frees on return.
  bool started = false;
  app->main_thread().run_and_wait([&] {
    WebKitWebView* view = gtk_window->view();
    if (view == nullptr) return;
    started = true;
    // The engine always calls back, also when the view goes first; the callback frees it.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<GAsyncReadyCallback>(on_finished), pending.release());
  });
  if (!started) return fail("the window is closed");
  // The callback may still come later and set the promise, which no one then reads.
  if (future.wait_for(timeout) != std::future_status::ready) return fail("the script did not finish");
  return future.get();
}

}  // namespace mivon::platform::gtk
