/*
 * Lets a test thread capture the web view's visible area and toggle GTK settings by running the
 * work on the main thread with run_and_wait. take_snapshot hands a heap Pending to WebKit's
 * asynchronous snapshot call. on_snapshot takes it back, converts the surface with keep and
 * fulfils the promise, while the test thread waits up to 20 seconds on the future. Both setters go
 * through change_settings, which like take_snapshot refuses to run on the main thread.
 */
#include "gtk/snapshot.h"

#include <future>
#include <memory>

#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"

namespace mivon::platform::gtk {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Lives across the asynchronous call: once the snapshot has started, on_snapshot owns and frees
// it.
struct Pending {
  std::filesystem::path png;
  std::promise<Result<Snapshot>> answer;
};

// Copies whatever surface the engine drew into an image surface, whose pixels can be read.
Result<Snapshot> keep(cairo_surface_t* drawn, const std::filesystem::path& png) {
  cairo_t* probe = cairo_create(drawn);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The clip extents of a fresh context span the whole surface, e.g. 0,0 to 800,600 gives an
  // 800×600 picture.
  cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
  cairo_destroy(probe);
  const int width = static_cast<int>(x2 - x1);
  const int height = static_cast<int>(y2 - y1);
  if (width <= 0 || height <= 0) return fail("the snapshot is empty");

  // RGB24 stores each pixel in 32 bits with the top byte unused.
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_t* cr = cairo_create(image.get());
  // The offset moves the drawn area's top-left corner to the image's origin, e.g. extents starting
  // at (10,20) are painted at (-10,-20).
  cairo_set_source_surface(cr, drawn, -x1, -y1);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Flushed before the pixels are written to the PNG and read directly below.
  cairo_surface_flush(image.get());
  if (cairo_surface_write_to_png(image.get(), png.c_str()) != CAIRO_STATUS_SUCCESS) {
    return fail("cannot write " + png.string());
  }

  Snapshot snapshot{width, height, {}};
  snapshot.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int y = 0; y < height; ++y) {
    // Rows are addressed by the stride, which may exceed width × 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    // Cairo keeps each pixel as a native-endian 32-bit word, so masking off the unused top byte
    // leaves 0xRRGGBB.
    for (int x = 0; x < width; ++x) snapshot.pixels.push_back(row[x] & 0xffffffu);
  }
  return snapshot;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // Reclaims the Pending, so it is freed on every return path.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  cairo_surface_t* drawn =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (drawn == nullptr) {
    pending->answer.set_value(fail(error != nullptr ? error->message : "no snapshot"));
    g_clear_error(&error);
    return;
  }
  // Destroys the engine's surface once keep has copied it.
  const Surface owned(drawn);
  pending->answer.set_value(keep(drawn, pending->png));
}

// Runs `change` on the default GtkSettings, on the main thread.
Result<void> change_settings(const App& app, void (*change)(GtkSettings*, bool), bool value) {
  if (app->main_thread().is_main_thread()) return fail("call this from a test thread");
  bool changed = false;
  // run_and_wait blocks until the lambda has run; if it never runs, `changed` stays false and the
  // same failure is reported.
  app->main_thread().run_and_wait([&] {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    change(settings, value);
    changed = true;
  });
  if (!changed) return fail("no GTK settings");
  return success();
}

}  // namespace

Result<Snapshot> take_snapshot(const Window& window, const std::filesystem::path& png) {
  const auto gtk_window = std::dynamic_pointer_cast<GtkAppWindow>(window);
  if (!gtk_window) return fail("not a window of this shell");
  const App app = gtk_window->app();
  if (app->main_thread().is_main_thread()) return fail("call this from a test thread");

  // Allocated before the hop because the callback needs it as its user data.
  auto* pending = new Pending{png, {}};
  auto future = pending->answer.get_future();
  bool started = false;
  app->main_thread().run_and_wait([&] {
    WebKitWebView* view = gtk_window->view();
    if (view == nullptr) return;
    started = true;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, pending);
  });
  // WebKit never received `pending`, so it is freed here.
  if (!started) {
    delete pending;
    return fail("the window is closed");
  }
  // On timeout `pending` is not freed here: the callback still owns it and fulfils a promise
  // nobody reads.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return fail("the snapshot did not come");
  }
  return future.get();
}

Result<void> set_prefer_dark_theme(const App& app, bool dark) {
  return change_settings(
      app,
      [](GtkSettings* settings, bool value) {
        // g_object_set takes a gboolean for this property, hence TRUE or FALSE.
        g_object_set(settings, "gtk-application-prefer-dark-theme", value ? TRUE : FALSE, nullptr);
      },
      dark);
}

Result<void> set_enable_animations(const App& app, bool enabled) {
  return change_settings(
      app,
      [](GtkSettings* settings, bool value) {
        g_object_set(settings, "gtk-enable-animations", value ? TRUE : FALSE, nullptr);
      },
      enabled);
}

}  // namespace mivon::platform::gtk
