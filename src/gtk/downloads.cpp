#include "gtk/downloads.h"

#include <glib/gstdio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gtk/download_names.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"

namespace mivon::platform::gtk {

namespace {

// One download, from its start to its end; owned by the download object.
struct Watch {
  std::shared_ptr<GtkAppWindow> window;
  url::Url address;
  std::filesystem::path path;  // the reserved destination, once decided
  bool failed = false;
};

void remove_if_empty(const std::filesystem::path& path) {
  std::error_code error;
  if (!path.empty() && std::filesystem::is_regular_file(path, error) &&
      std::filesystem::file_size(path, error) == 0) {
    std::filesystem::remove(path, error);
  }
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, Watch* watch) {
  const auto& hook = watch->window->hooks().download;
  const std::filesystem::path folder = download_folder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  auto reserved = create_unique_file(folder, download_file_name(suggested != nullptr ? suggested : ""));
  if (!reserved) {
    webkit_download_cancel(download);
    return TRUE;
  }
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.url = watch->address;
  event.destination = *reserved;
  if (hook && !hook(watch->window, event)) {
    remove_if_empty(*reserved);
    webkit_download_cancel(download);
    return TRUE;
  }
  if (event.destination != *reserved) remove_if_empty(*reserved);
  watch->path = event.destination;
  g_autofree gchar* uri = g_filename_to_uri(watch->path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The reserved file is ours and empty: the engine may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, Watch* watch) {
  watch->failed = true;
  remove_if_empty(watch->path);
}

// A body the server compressed announces the length of its compressed form, while the engine
// counts the bytes it decoded: the two say nothing about each other (data that does not compress
// grows a little when encoded).
bool content_encoded(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers != nullptr ? soup_message_headers_get_list(headers, "Content-Encoding") : nullptr;
  return encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0;
}

// The engine reports a body that ended early as finished when the server said it would close the
// connection (Connection: close, or HTTP/1.0): the announced length tells.
bool arrived_whole(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0 || content_encoded(response)) return true;
  return webkit_download_get_received_data_length(download) >= announced;
}

void on_finished(WebKitDownload* download, Watch* watch) {
  const auto& hook = watch->window->hooks().download;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.url = watch->address;
  event.success = !watch->failed && !watch->path.empty() && arrived_whole(download);
  if (!watch->path.empty()) event.path = watch->path;
  if (hook) hook(watch->window, event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, GtkShell* shell) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto window = view != nullptr ? shell->window_for_view(view) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const auto address = url::parse(request != nullptr ? webkit_uri_request_get_uri(request) : "");
  if (!window || !address) {
    webkit_download_cancel(download);
    return;
  }
  auto* watch = new Watch{std::move(window), *address, {}, false};
  g_object_set_data_full(G_OBJECT(download), "mivon-download", watch,
                         [](gpointer data) { delete static_cast<Watch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, GtkShell* shell) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), shell);
}

}  // namespace mivon::platform::gtk
