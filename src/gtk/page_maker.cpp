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
// another origin, in every world; a point that misses every element tells nothing. The answer is
// JSON: the page's origin, and the link or form the press lands on there, with whether following
// it goes to the view's main frame (the top page's own, or one that names the top).
constexpr char pressed_script[] = R"(((x, y, z) => {
  const frames = ['iframe', 'frame', 'object', 'embed'];
  const pointed = x !== null;
  if (pointed && self.visualViewport) {
    x = visualViewport.offsetLeft + x / z / visualViewport.scale;
    y = visualViewport.offsetTop + y / z / visualViewport.scale;
  }
  const under = (scope) => pointed ? scope.elementFromPoint(x, y) : scope.activeElement;
  const targetOf = (doc, own) => {
    const base = doc.querySelector('base[target]');
    return (own || (base ? base.getAttribute('target') : '') || '').toLowerCase();
  };
  const linkOf = (doc, target, top) => {
    const goes = (t) => top ? ['', '_self', '_top', '_parent'].includes(t) : t === '_top';
    const anchor = target.closest('a[href]');
    if (anchor) {
      const t = targetOf(doc, anchor.getAttribute('target'));
      return {href: anchor.href, form: false, top: goes(t)};
    }
    const control = target.closest('button, input');
    const form = control && control.form;
    if (!form) return null;
    const submits = control.localName === 'button' ? control.type === 'submit'
                                                   : ['submit', 'image'].includes(control.type);
    // A key in a field submits through the form's default button, a click only on a submit one.
    const by = submits ? control : (!pointed && control.localName === 'input'
                                    ? form.querySelector('button[type=submit], button:not([type]), input[type=submit], input[type=image]')
                                    : null);
    if (!submits && pointed) return null;
    const own = (by && by.hasAttribute('formaction')) ? by.formAction : form.action;
    const t = targetOf(doc, (by && by.getAttribute('formtarget')) || form.getAttribute('target'));
    return {href: own, form: true, top: goes(t)};
  };
  let doc = document;
  for (let top = true;; top = false) {
    let target = under(doc);
    while (target && target.shadowRoot) {
      const inner = under(target.shadowRoot);
      if (!inner || inner === target) break;
      target = inner;
    }
    if (!target) return '';
    if (!frames.includes(target.localName)) {
      const page = doc.defaultView ? doc.defaultView.origin : '';
      return JSON.stringify({page, link: linkOf(doc, target, top)});
    }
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

using Answer = std::function<void(std::optional<std::string>)>;

void on_answered(GObject* source, GAsyncResult* result, Answer* given) {
  const std::unique_ptr<Answer> answer(given);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    g_autofree char* chars = jsc_value_to_string(value);
    if (chars != nullptr) text = chars;
  }
  (*answer)(std::move(text));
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
  ask_in_shell_world(view, maker_script, [answer = std::move(answer)](std::optional<std::string> text) {
    answer(url::parse(text.value_or("")));  // "null" and "" do not parse
  });
}

void ask_pressed_page(WebKitWebView* view, std::optional<PressPoint> point,
                      std::function<void(PressAnswer)> answer) {
  // JSON writes the numbers the same in every locale.
  const json::Value arguments =
      point ? json::Value::array({point->x, point->y, webkit_web_view_get_zoom_level(view)})
            : json::Value::array({nullptr, nullptr, 1});
  const std::string script = std::string(pressed_script) + "(..." + json::write_compact(arguments) + ")";
  ask_in_shell_world(view, script.c_str(), [answer = std::move(answer)](std::optional<std::string> text) {
    PressAnswer told;
    const auto value = json::read(text.value_or(""));
    if (value && value->is_object()) {
      const auto page = value->find("page");
      if (page != value->end() && page->is_string()) told.page = url::parse(page->get<std::string>());
      const auto link = value->find("link");
      if (link != value->end() && link->is_object()) {
        const auto href = link->find("href");
        const auto form = link->find("form");
        const auto top = link->find("top");
        std::optional<url::Url> address;
        if (href != link->end() && href->is_string()) address = url::parse(href->get<std::string>());
        if (address) {
          told.link = platform::PressedLink{std::move(*address), form != link->end() && *form == true,
                                            top != link->end() && *top == true};
        }
      }
    }
    answer(std::move(told));
  });
}

}  // namespace mivon::platform::gtk
