#include "gtk/page_maker.h"

#include <memory>
#include <string>

#include "json/json.h"

namespace mivon::platform::gtk {

namespace {

constexpr char shell_world[] = "mivon-shell";
constexpr char maker_script[] = "self.origin !== 'null' ? self.origin : document.referrer";
// The arguments are the press's point in the view's logical pixels, both null for a key. The
// point is where the engine will hit-test the press: scaled by the page zoom `z` and the visual
// viewport, then moved into each frame's own viewport. contentDocument is null for a frame of
// another origin, in every world; a point that misses every element tells nothing.
constexpr char pressed_script[] = R"(((x, y, z) => {
  const frames = ['iframe', 'frame', 'object', 'embed'];
  const pointed = x !== null;
  if (pointed && self.visualViewport) {
    x = visualViewport.offsetLeft + x / z / visualViewport.scale;
    y = visualViewport.offsetTop + y / z / visualViewport.scale;
  }
  const under = (scope) => pointed ? scope.elementFromPoint(x, y) : scope.activeElement;
  let doc = document;
  for (;;) {
    let target = under(doc);
    while (target && target.shadowRoot) {
      const inner = under(target.shadowRoot);
      if (!inner || inner === target) break;
      target = inner;
    }
    if (!target) return '';
    if (!frames.includes(target.localName)) return doc.defaultView ? doc.defaultView.origin : '';
    let inner = null;
    try { inner = target.contentDocument; } catch (e) {}
    if (!inner) return '';
    if (pointed) {
      const box = target.getBoundingClientRect();
      const style = doc.defaultView.getComputedStyle(target);
      x -= box.left + target.clientLeft + parseFloat(style.paddingLeft);
      y -= box.top + target.clientTop + parseFloat(style.paddingTop);
    }
    doc = inner;
  }
}))";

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

void ask_pressed_page(WebKitWebView* view, std::optional<PressPoint> point,
                      std::function<void(std::optional<url::Url>)> answer) {
  // JSON writes the numbers the same in every locale.
  const json::Value arguments =
      point ? json::Value::array({point->x, point->y, webkit_web_view_get_zoom_level(view)})
            : json::Value::array({nullptr, nullptr, 1});
  const std::string script = std::string(pressed_script) + "(..." + json::write_compact(arguments) + ")";
  ask_in_shell_world(view, script.c_str(), std::move(answer));
}

}  // namespace mivon::platform::gtk
