/*
 * Turns a Frame into the text of window.json and back. format_frame always writes the object form.
 * parse_frame reads JSON text through json::read with a duplicate-key check, and it accepts either
 * that object or a five-element array; both forms go through frame_from, which refuses the whole
 * frame if any value has the wrong type. load_frame only adds the file read in front of
 * parse_frame.
 */
#include "frame/frame_file.h"

#include <array>

#include "json/json.h"
#include "base/read_file.h"

namespace mivon {
namespace {

constexpr std::array<std::string_view, 5> frame_keys = {"x", "y", "width", "height", "maximized"};

bool is_frame_key(std::string_view key) {
  for (const auto k : frame_keys) {
    if (k == key) return true;
  }
  return false;
}

// Only the file's own members must be unique; repeats inside a skipped member do not matter.
bool repeat_fails(const json::Path& path, std::string_view key) {
  // A repeated unknown key at the top level, such as two "comment" members, is still accepted; a
  // repeated "x" is not.
  return path.empty() && is_frame_key(key);
}

// Integers and exponent forms alike; null, strings and the rest refuse the file.
std::optional<double> number(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<bool> boolean(const json::Value& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<Frame> frame_from(const json::Value& x, const json::Value& y, const json::Value& width,
                                const json::Value& height, const json::Value& maximized) {
  const auto fx = number(x);
  const auto fy = number(y);
  const auto fw = number(width);
  const auto fh = number(height);
  const auto fm = boolean(maximized);
  // One bad value refuses all five: "maximized": 1 fails because it is a number, not a boolean.
  if (!fx || !fy || !fw || !fh || !fm) return std::nullopt;
  return Frame{*fx, *fy, *fw, *fh, *fm};
}

}  // namespace

std::string format_frame(const Frame& frame) {
  std::string out = "{\n";
  out += "  \"x\": " + json::format_double(frame.x) + ",\n";
  out += "  \"y\": " + json::format_double(frame.y) + ",\n";
  out += "  \"width\": " + json::format_double(frame.width) + ",\n";
  out += "  \"height\": " + json::format_double(frame.height) + ",\n";
  out += std::string("  \"maximized\": ") + (frame.maximized ? "true" : "false") + "\n";
  out += "}";
  return out;
}

std::optional<Frame> parse_frame(std::string_view text) {
  const auto value = json::read(text, repeat_fails);
  if (!value.ok()) return std::nullopt;
  const json::Value& v = *value;
  if (v.is_array()) {
    // A four- or six-element array is refused, not padded or cut short.
    if (v.size() != frame_keys.size()) return std::nullopt;
    return frame_from(v[0], v[1], v[2], v[3], v[4]);
  }
  if (v.is_object()) {
    for (const auto key : frame_keys) {
      // Checking every key first means at() below only ever looks up members that are present.
      if (!v.contains(key)) return std::nullopt;
    }
    return frame_from(v.at("x"), v.at("y"), v.at("width"), v.at("height"), v.at("maximized"));
  }
  return std::nullopt;
}

std::optional<Frame> load_frame(const std::filesystem::path& frame_file) {
  const auto text = read_whole_file(frame_file);
  if (!text) return std::nullopt;
  return parse_frame(*text);
}

}  // namespace mivon
