#include "gtk/scheme_handlers.h"

#include <libsoup/soup.h>

#include <string>

#include "config/assets.h"
#include "platform/command_router.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"

namespace mivon::platform::gtk {

namespace {

const char* content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, guint status, const std::string& body,
             const char* content_type,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void refuse(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The local asset origin: the embedded start page, each file at its exact path.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const config::AssetTable& assets = *shell->context().assets;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto address = url::parse(uri != nullptr ? uri : "");
  const std::string path = address ? address->serialize_path() : "";
  if (!address || address->hostname() != "localhost" || address->port) {
    return refuse(request, "unknown host");
  }
  const auto bytes = config::read_asset(assets, path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // No other page may frame the shell's pages and borrow their rights.
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Frame-Options", "DENY"}};
  if (const auto policy = config::policy_for_asset(
          assets, shell->context().config.security.content_security_policy, path)) {
    headers.emplace_back("Content-Security-Policy", *policy);
  }
  respond(request, 200, *bytes, content_type_for(path), headers);
}

std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  char buffer[16384];
  while (true) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr)) break;
    body.append(buffer, read);
    if (read < sizeof buffer) break;
  }
  g_object_unref(stream);
  return body;
}

// The command bridge. The engine sets the Origin header, which pages cannot forge, so it says
// whether the caller is one of the shell's own pages or which server's; the permission check
// comes before anything else is done for the call.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header =
      request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
  if (origin_header == nullptr || std::string_view(origin_header).empty() ||
      std::string_view(origin_header) == "null") {
    return refuse(request, "command calls need an origin");
  }
  const std::string origin = origin_header;
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};

  if (method != nullptr && std::string_view(method) == "OPTIONS") {
    auto headers = cors;
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    return respond(request, 204, "", "text/plain", headers);
  }
  if (method == nullptr || std::string_view(method) != "POST") {
    return refuse(request, "command calls are POST requests");
  }

  const auto window = shell->window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return refuse(request, "not an app window");

  gchar* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string command = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  if (command.starts_with('/')) command.erase(0, 1);

  acl::Caller caller;
  if (origin == local_origin) {
    caller.origin = acl::LocalOrigin{};
  } else {
    caller.origin = origin;
  }
  caller.window = window->label();
  caller.webview = window->label();

  g_object_ref(request);
  std::weak_ptr<GtkShell> weak = shell->shared_from_this();
  Responder responder([weak, request, cors](bool ok, const json::Value& value) {
    const auto owner = weak.lock();
    if (!owner) return;
    // Answers may come from a worker; the request belongs to the main thread.
    owner->main_thread().post([request, cors, ok, body = json::write_compact(value)] {
      respond(request, ok ? 200 : 400, body, "application/json", cors);
      g_object_unref(request);
    });
  });

  const char* content_type =
      request_headers != nullptr ? soup_message_headers_get_content_type(request_headers, nullptr)
                                 : nullptr;
  std::string body = read_body(request);
  Payload payload;
  if (content_type != nullptr && std::string_view(content_type) == "application/octet-stream") {
    payload = BytesPayload{std::move(body)};
  } else {
    auto parsed = json::read(body.empty() ? "{}" : body, json::repeats_allowed());
    if (!parsed) {
      // A refusal still takes precedence, so that an ungranted page learns nothing more.
      const auto allowed = shell->acl().check(command, caller);
      return responder.reject(allowed ? "the command's arguments are not JSON" : allowed.error());
    }
    payload = std::move(*parsed);
  }

  const std::string label = window->label();
  const auto shell_commands = [shell, label, origin](CommandCall call) {
    return handle_event_command(shell->listeners(), label, origin, call);
  };
  route_command(shell->acl(), caller, shell_commands, shell->hooks().command_handler,
                CommandCall{command, std::move(payload), window, responder});
}

}  // namespace

void register_schemes(WebKitWebContext* context, GtkShell* shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, shell, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, shell, nullptr);
}

std::string page_origin(const char* uri) {
  const auto address = url::parse(uri != nullptr ? uri : "");
  if (!address) return "null";
  if (address->is_special()) return address->origin_string();
  // The engine writes a custom scheme's origin as a tuple too, where the URL standard has none.
  if (address->hostname().empty()) return "null";
  std::string origin = address->scheme + "://" + address->hostname();
  if (address->port) origin += ":" + std::to_string(*address->port);
  return origin;
}

const char* bridge_script() {
  return R"js((() => {
  if (window.__mivonBridge) return;
  const handlers = new Map();
  let nextHandler = 1;
  async function invoke(command, args = {}) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const response = await fetch("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "Content-Type": bytes ? "application/octet-stream" : "text/plain" },
      body: bytes ? args : JSON.stringify(args),
    });
    const text = await response.text();
    const value = text === "" ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }
  async function listen(event, handler, options = {}) {
    const id = nextHandler++;
    handlers.set(id, handler);
    try {
      await invoke("core:event|listen", { event, handler: id, target: options.target ?? null });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      handlers.delete(id);
      await invoke("core:event|unlisten", { event, handler: id });
    };
  }
  function deliver(id, message) {
    const handler = handlers.get(id);
    if (handler) handler({ event: message.event, payload: message.payload });
  }
  Object.defineProperty(window, "__mivonBridge", {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
  });
})();)js";
}

}  // namespace mivon::platform::gtk
