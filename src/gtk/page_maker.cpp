#include "gtk/page_maker.h"

#include <memory>
#include <string>

namespace mivon::platform::gtk {

namespace {

constexpr char shell_world[] = "mivon-shell";
constexpr char maker_script[] = "self.origin !== 'null' ? self.origin : document.referrer";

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

}  // namespace

bool names_no_site(std::string_view address) {
  return address.starts_with("about:") || address.starts_with("data:");
}

void ask_page_maker(WebKitWebView* view, std::function<void(std::optional<url::Url>)> answer) {
  // The engine always calls back, also when the view goes first; the callback frees the answer.
  webkit_web_view_evaluate_javascript(view, maker_script, -1, shell_world, nullptr, nullptr,
                                      reinterpret_cast<GAsyncReadyCallback>(on_answered),
                                      new Answer(std::move(answer)));
}

}  // namespace mivon::platform::gtk
