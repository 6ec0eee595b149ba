/*
 * Turns links of the program's own scheme, whether from the launch or from a later open-url event,
 * into actions on one batch at a time. handle_deep_links makes two passes: every sign-in link with
 * a valid code is completed in order, and a failure is emitted to pages as "sign-in-failed"; then
 * only the last open link whose url pair is a page link is opened. A page of a known workspace is
 * remembered and granted IPC, then handed over by script or loaded; a page of an unknown origin
 * goes to the start page's chooser form, which carries the address and the page.
 */
#include "links/deep_links.h"

#include <optional>

#include "config/app_context.h"
#include "json/json.h"
#include "workspace/link_kinds.h"
#include "sign_in/sign_in.h"
#include "state/desktop.h"
#include "url/form_urlencoded.h"
#include "windows/app_windows.h"
#include "workspace/address.h"
#include "workspace/grants.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

constexpr char link_scheme[] = "mivon";

// The link's host, when the link is of our scheme and carries a query.
bool is_link_of(const url::Url& link, std::string_view host) {
  // All four conditions must hold; first_pair dereferences link.query unguarded, so it may only be
  // called on a link that passed this check.
  return link.scheme == link_scheme && link.host && link.host->serialize() == host && link.query;
}

// The value of the first pair named `name`; later pairs of that name are never read.
std::optional<std::string> first_pair(const url::Url& link, std::string_view name) {
  for (auto& [key, value] : url::parse_form_urlencoded(*link.query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

void sign_in_pass(const platform::App& app, const std::vector<url::Url>& links) {
  for (const url::Url& link : links) {
    // A link with the wrong host, no code pair or a code that fails validation is skipped without
    // any event; only a failed completion is reported.
    if (!is_link_of(link, "sign-in")) continue;
    const auto code = first_pair(link, "code");
    if (!code) continue;
    const auto trimmed = validate_sign_in_code(*code);
    if (!trimmed) continue;
    // The error is sent as a JSON value to the pages through the app; whether the emit succeeded
    // is not checked.
    if (auto completed = complete_sign_in(app, *trimmed); !completed) {
      (void)app->emit("sign-in-failed", json::Value(completed.error()));
    }
  }
}

std::optional<url::Url> last_page_link(const std::vector<url::Url>& links) {
  // Walks from the end so the latest usable link wins: for [open A, open B] where B's url does not
  // parse, A is opened.
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    if (!is_link_of(*link, "open")) continue;
    const auto target = first_pair(*link, "url");
    if (!target) continue;
    auto page = url::parse(*target);
    if (page && is_page_link(*page)) return page;
  }
  return std::nullopt;
}

void open_page_link(const platform::App& app, const platform::Window& window,
                    const url::Url& page) {
  const auto desktop = app.state<Desktop>();
  const std::string origin = serialize_origin(page);
  if (const auto workspace = find_known_workspace(*desktop, app->context().config, origin)) {
    // The counter is bumped before the IPC grant is tried, so it advances even when the grant
    // fails and the window is left where it is.
    desktop->navigation_generation.fetch_add(1);
    // A page already inside the current workspace is not remembered again.
    if (!is_workspace_url(*desktop, page)) (void)remember_workspace(*desktop, *workspace);
    if (!allow_workspace_ipc(app, workspace->origin)) return;
    // A window that reports no URL falls through to a plain navigation.
    if (const auto shown = window->url(); shown && is_same_origin(*shown, page)) {
      (void)window->eval(open_page_script(page.href()), platform::LoadBy::user);
    } else {
      (void)window->navigate(page, platform::LoadBy::user);
    }
    return;
  }
  // With no start page known, a link to an unknown origin does nothing.
  auto chooser = get_start_page_url(*desktop);
  if (!chooser) return;
  // The query starts empty, so append_choose_key writes a bare "choose" and the result is
  // "choose&address=<origin>&page=<href>", with both values form-encoded. It replaces any query of
  // the start page's URL, and the fragment is dropped.
  std::string query;
  append_choose_key(query);
  query += '&';
  query += url::serialize_form_urlencoded({{"address", origin}, {"page", page.href()}});
  chooser->query = std::move(query);
  chooser->fragment.reset();
  (void)window->navigate(*chooser, platform::LoadBy::user);
}

}  // namespace

void handle_deep_link_event(const platform::App& app, std::string_view payload) {
  const auto value = json::read(payload);
  if (!value || !value->is_array()) return;
  // Links are collected first and handled only once every element has parsed, so one bad element
  // stops the earlier ones too.
  std::vector<url::Url> links;
  for (const json::Value& element : *value) {
    if (!element.is_string()) return;
    auto link = url::parse(element.get<std::string>());
    if (!link) return;
    links.push_back(std::move(*link));
  }
  handle_deep_links(app, links);
}

void handle_deep_links(const platform::App& app, const std::vector<url::Url>& links) {
  sign_in_pass(app, links);
  if (const auto page = last_page_link(links)) {
    if (const platform::Window window = get_focused_or_main_window(app)) {
      open_page_link(app, window, *page);
    }
  }
  // The window is looked up again, so it comes to the front even when no open link was found.
  if (const platform::Window window = get_focused_or_main_window(app)) bring_to_front(window);
}

void append_choose_key(std::string& query) {
  // The key is written without "=", and the separator is added only when pairs are already
  // present.
  if (!query.empty()) query += "&";
  query += "choose";
}

std::string open_page_script(const std::string& page_link) {
  // Written as JSON, the href becomes a quoted and escaped JavaScript string literal, which is
  // used twice below.
  const std::string link = json::write_compact(json::Value(page_link));
  // dispatchEvent returns false once a listener calls preventDefault on the cancelable event, and
  // && then skips location.assign.
  return "window.dispatchEvent(new CustomEvent('mivon:open-page', { detail: " + link +
         ", cancelable: true })) && location.assign(" + link + ")";
}

void start_deep_links(const platform::App& app) {
  // The link service belongs to the shell: a strong handle in its listener would keep it alive.
  app->links().on_open_url([weak = app.weak()](const std::string& payload) {
    // Once the shell is gone, the lock fails and the event is dropped.
    if (const auto shell = weak.lock()) handle_deep_link_event(platform::App(shell), payload);
  });
  const auto launch = app->links().current();
  // With no launch links the function returns before handle_deep_links, so nothing is brought to
  // the front.
  if (!launch || !*launch) return;
  std::vector<url::Url> links;
  for (const std::string& text : **launch) {
    // The service hands over what it was given; a text that is no URL is not a link of ours.
    if (auto link = url::parse(text)) links.push_back(std::move(*link));
  }
  // Runs even when every text was skipped, so the window still comes to the front.
  handle_deep_links(app, links);
}

}  // namespace mivon
