#include "gtk/scheme_handlers.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/assets.h"
#include "platform/call_order.h"
#include "platform/command_router.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"

namespace mivon::platform::gtk {

namespace {

// The schemes' state, kept on the web context they are registered on, and by each call whose
// body is still being read.
struct SchemeState {
  GtkShell* shell = nullptr;  // owns the web context, so outlives it
  std::weak_ptr<GtkShell> weak_shell;
  SchemeCounters counters;
};

constexpr char scheme_state_key[] = "mivon-scheme-state";

// Bodies of command calls: larger ones are refused before they are read past the limit.
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;
constexpr char body_too_large[] = "the command's arguments are larger than 16 MiB";
constexpr gsize read_chunk_bytes = 256 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The full Content-Type of a file of the local asset origin; text is always UTF-8.
const char* content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, guint status, const std::string& body,
             const std::string& content_type, const Headers& headers) {
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(
      response, content_type.substr(0, content_type.find(';')).c_str());
  // These headers replace the response's own, Content-Type included, so it is among them.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void refuse(WebKitURISchemeRequest* request, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

// The local asset origin: the embedded start page, each file at its exact path.
void on_app_request(WebKitURISchemeRequest* request, SchemeState* state) {
  GtkShell* shell = state->shell;
  const config::AssetTable& assets = *shell->context().assets;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto address = url::parse(uri != nullptr ? uri : "");
  const std::string path = address ? address->serialize_path() : "";
  ++state->counters.asset_requests[path];
  if (!address || address->hostname() != "localhost" || address->port) {
    return refuse(request, "unknown host");
  }
  const auto bytes = config::read_asset(assets, path);
  if (!bytes) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The engine ignores this on custom schemes (display isolation and the response policy keep
  // other pages from framing these); it stays for any engine that does not.
  Headers headers = {{"X-Frame-Options", "DENY"}};
  if (const auto policy = config::policy_for_asset(
          assets, shell->context().config.security.content_security_policy, path)) {
    headers.emplace_back("Content-Security-Policy", *policy);
  }
  respond(request, 200, *bytes, content_type_for(path), headers);
}

// The answer to a command call, from any thread. The request belongs to the main thread: it is
// answered there, and let go there once answered.
Responder answer_on_main_thread(const SchemeState& state, WebKitURISchemeRequest* request,
                                Headers cors) {
  std::shared_ptr<WebKitURISchemeRequest> held(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), GObjectUnref{});
  return Responder([weak = state.weak_shell, held = std::move(held), cors = std::move(cors)](
                       bool ok, const json::Value& value) mutable {
    auto answered = std::move(held);  // a responder answers once
    const auto owner = weak.lock();
    if (!owner) return;
    owner->main_thread().post([answered = std::move(answered), cors, ok,
                               body = json::write_compact(value)] {
      respond(answered.get(), ok ? 200 : 400, body, "application/json", cors);
    });
  });
}

// A call of an app window's page, from its arrival until it goes on in its page's line.
struct PendingCall {
  std::shared_ptr<SchemeState> state;
  std::string command;
  acl::Caller caller;
  std::string origin;
  std::shared_ptr<GtkAppWindow> window;
  Responder responder;
  CallTicket ticket;
  bool bytes = false;
  GObjectPtr<GInputStream> stream;
  std::string body;
};

// Runs `release` once every earlier call of the call's page has gone on (main thread). The line
// keeps the release until then, and the call no longer keeps the line.
void in_turn(PendingCall& call, CallLine::Release release) {
  const CallTicket ticket = std::exchange(call.ticket, CallTicket{});
  ticket.ready(std::move(release));
}

// Answers with `message` in the call's turn, so that a failed call holds up no later one.
void fail_in_turn(PendingCall& call, std::string message) {
  in_turn(call, [responder = call.responder, message = std::move(message)] {
    responder.reject(message);
  });
}

// Hands the call to the shell's own commands or the program's handler (main thread).
void route(const PendingCall& call, Payload payload) {
  const auto shell = call.state->weak_shell.lock();
  if (!shell) return;  // the responder answers as it goes
  GtkShell* owner = shell.get();
  const auto shell_commands = [owner, label = call.window->label(), origin = call.origin](
                                  CommandCall c) {
    return handle_event_command(owner->listeners(), label, origin, c);
  };
  route_command(owner->acl(), call.caller, shell_commands, owner->hooks().command_handler,
                CommandCall{call.command, std::move(payload), call.window, call.responder});
}

// The body is parsed on a worker, since a large one would hold the main thread, and the call goes
// back to the main thread, where the program takes its calls in the order the page made them.
void dispatch(std::unique_ptr<PendingCall> call) {
  call->stream.reset();  // the engine's object, let go on its own thread
  const auto shell = call->state->weak_shell.lock();
  if (!shell) return;  // the responder answers as it goes
  shell->runtime().spawn([call = std::shared_ptr<PendingCall>(std::move(call))] {
    const auto owner = call->state->weak_shell.lock();
    if (!owner) return;
    Payload payload;
    bool parsed_ok = true;
    if (call->bytes) {
      payload = BytesPayload{std::move(call->body)};
    } else {
      auto parsed = json::read(call->body.empty() ? "{}" : call->body, json::repeats_allowed());
      parsed_ok = parsed.ok();
      if (parsed) payload = std::move(*parsed);
    }
    call->body = std::string();
    owner->main_thread().post([call, parsed_ok, payload = std::move(payload)]() mutable {
      if (!parsed_ok) return fail_in_turn(*call, "the command's arguments are not JSON");
      in_turn(*call, [call, payload = std::move(payload)]() mutable {
        route(*call, std::move(payload));
      });
    });
  });
}

void read_next_chunk(std::unique_ptr<PendingCall> call);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) chunk =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) return fail_in_turn(*call, "the command's arguments could not be read");
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (size == 0) return dispatch(std::move(call));
  call->state->counters.body_bytes_read += size;
  if (call->body.size() + size > max_body_bytes) return fail_in_turn(*call, body_too_large);
  call->body.append(bytes, size);
  read_next_chunk(std::move(call));
}

// Reads in chunks from the main loop, so that other calls and the window go on meanwhile.
void read_next_chunk(std::unique_ptr<PendingCall> call) {
  GInputStream* stream = call->stream.get();
  g_input_stream_read_bytes_async(stream, read_chunk_bytes, G_PRIORITY_DEFAULT, nullptr,
                                  on_body_chunk, call.release());
}

// The command bridge. The engine sets the Origin header, which pages cannot forge, so it says
// whether the caller is one of the shell's own pages or which server's. What the call may do is
// settled from the origin, the window and the command name alone, before its body is read: a
// page without the right cannot make the shell read, hold or parse anything. Then the body is
// read off the main thread's hands and parsed on a worker. The call takes its place among its
// page's calls on arrival and goes on in that place, whichever body was ready first.
void on_ipc_request(WebKitURISchemeRequest* request, const std::shared_ptr<SchemeState>& state) {
  GtkShell* shell = state->shell;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header =
      request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
  if (origin_header == nullptr || std::string_view(origin_header).empty() ||
      std::string_view(origin_header) == "null") {
    return refuse(request, "command calls need an origin");
  }
  const std::string origin = origin_header;
  Headers cors = {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};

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

  g_autofree gchar* unescaped =
      g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string command = unescaped != nullptr ? unescaped : "";
  if (command.starts_with('/')) command.erase(0, 1);

  acl::Caller caller;
  if (origin == local_origin) {
    caller.origin = acl::LocalOrigin{};
  } else {
    caller.origin = origin;
  }
  caller.window = window->label();
  caller.webview = window->label();

  auto call = std::make_unique<PendingCall>();
  call->state = state;
  call->command = std::move(command);
  call->caller = std::move(caller);
  call->origin = origin;
  call->window = window;
  call->responder = answer_on_main_thread(*state, request, std::move(cors));
  call->ticket = window->calls().arrive();
  if (const auto allowed = shell->acl().check(call->command, call->caller); !allowed) {
    return fail_in_turn(*call, allowed.error());
  }
  const goffset declared =
      request_headers != nullptr ? soup_message_headers_get_content_length(request_headers) : 0;
  if (declared > static_cast<goffset>(max_body_bytes)) return fail_in_turn(*call, body_too_large);

  const char* content_type =
      request_headers != nullptr ? soup_message_headers_get_content_type(request_headers, nullptr)
                                 : nullptr;
  call->bytes =
      content_type != nullptr && std::string_view(content_type) == "application/octet-stream";
  call->stream.reset(webkit_uri_scheme_request_get_http_body(request));
  if (declared > 0) call->body.reserve(static_cast<std::size_t>(declared));
  if (!call->stream) return dispatch(std::move(call));
  read_next_chunk(std::move(call));
}

}  // namespace

void register_schemes(WebKitWebContext* context, GtkShell* shell) {
  // Kept by the context (the handlers' data) and by each call whose body is still being read.
  auto* state = new std::shared_ptr<SchemeState>(
      std::make_shared<SchemeState>(SchemeState{shell, shell->weak_from_this(), {}}));
  g_object_set_data_full(G_OBJECT(context), scheme_state_key, state, [](gpointer data) {
    delete static_cast<std::shared_ptr<SchemeState>*>(data);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  // No page of another origin may show the shell's pages, in a frame or by going to them, and
  // borrow their rights; the shell's own loads still reach them.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, "app");
  // Secure, or https pages could not call the bridge at all (mixed content).
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(
      context, "app",
      [](WebKitURISchemeRequest* request, gpointer data) {
        on_app_request(request, static_cast<std::shared_ptr<SchemeState>*>(data)->get());
      },
      state, nullptr);
  webkit_web_context_register_uri_scheme(
      context, "ipc",
      [](WebKitURISchemeRequest* request, gpointer data) {
        on_ipc_request(request, *static_cast<std::shared_ptr<SchemeState>*>(data));
      },
      state, nullptr);
}

const SchemeCounters& scheme_counters(WebKitWebContext* context) {
  return static_cast<std::shared_ptr<SchemeState>*>(
             g_object_get_data(G_OBJECT(context), scheme_state_key))
      ->get()
      ->counters;
}

bool is_local_address(const char* uri) {
  return uri != nullptr && g_str_has_prefix(uri, "app:");
}

std::string page_origin(const char* uri) {
  const auto address = url::parse(uri != nullptr ? uri : "");
  if (!address) return "null";
  if (address->is_special()) return address->origin_string();
  // The engine writes a custom scheme's origin as a tuple too, where the URL standard has none.
  if (address->hostname().empty()) return "null";
  // Appended in place: g++ 12 at -O3 misreports `scheme + "://" + ...` as an overlapping copy.
  std::string origin = address->scheme;
  origin += "://";
  origin += address->hostname();
  if (address->port) {
    origin += ':';
    origin += std::to_string(*address->port);
  }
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
    const target = options.target ?? null;
    handlers.set(id, { handler, event, target });
    try {
      await invoke("core:event|listen", { event, handler: id, target });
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
    const listener = handlers.get(id);
    if (listener) listener.handler({ event: message.event, payload: message.payload });
  }
  // The shell forgets a page's listeners once another page has replaced it. Back and Forward may
  // show this page again from the engine's page cache, as it was and without running it anew:
  // it then asks for its listeners again, through the same permission check.
  addEventListener("pageshow", (shown) => {
    if (!shown.persisted) return;
    for (const [id, { event, target }] of handlers) {
      invoke("core:event|listen", { event, handler: id, target }).catch(() => {});
    }
  });
  Object.defineProperty(window, "__mivonBridge", {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
  });
})();)js";
}

}  // namespace mivon::platform::gtk
