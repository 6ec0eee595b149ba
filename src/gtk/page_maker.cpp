#include "gtk/page_maker.h"

#include <memory>
#include <string>

namespace mivon::platform::gtk {

namespace {

constexpr char shell_world[] = "mivon-shell";
constexpr char maker_script[] = "self.origin !== 'null' ? self.origin : document.referrer";
// contentDocument is null for a frame of another origin, in every world.
constexpr char focused_script[] = R"((() => {
  let doc = document;
  for (;;) {
    const focused = doc.activeElement;
    if (!focused || !['IFRAME', 'FRAME', 'OBJECT', 'EMBED'].includes(focused.tagName)) {
      return doc.defaultView ? doc.defaultView.origin : '';
    }
    let inner = null;
    try { inner = focused.contentDocument; } catch (e) {}
    if (!inner) return '';
    doc = inner;
  }
})())";

using Answer = std::function<void(std::optional<url::Url>)>;

void on_answered(GObject* source, GAsyncResult* result, Answer* given) {
  const std::unique_ptr<Answer> answer(given);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<url::Url> maker;
  if (value != nullptr && jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    maker = url::parse(text != nullptr ? text : "");  // "null" and "" do not parse
  }
  (*answer)(std::move(maker));
}

void ask_in_shell_world(WebKitWebView* view, const char* script, Answer answer) {
  // The engine always calls back, also when the view goes first; the callback frees the answer.
  webkit_web_view_evaluate_javascript(view, script, -1, shell_world, nullptr, nullptr,
                                      reinterpret_cast<GAsyncReadyCallback>(on_answered),
                                      new Answer(std::move(answer)));
}

}  // namespace

bool names_no_site(std::string_view address) {
  return address.starts_with("about:") || address.starts_with("data:");
}

void ask_page_maker(WebKitWebView* view, std::function<void(std::optional<url::Url>)> answer) {
  ask_in_shell_world(view, maker_script, std::move(answer));
}

void ask_focused_page(WebKitWebView* view, std::function<void(std::optional<url::Url>)> answer) {
  ask_in_shell_world(view, focused_script, std::move(answer));
}

}  // namespace mivon::platform::gtk
