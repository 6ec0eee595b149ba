#include <cmath>
#include <utility>

#include "json/json.h"

namespace mivon::json {

namespace {

// Builds the value through the SAX interface so that repeated keys can be seen (the DOM parser
// silently keeps the last one) and nesting stays bounded.
class StrictBuilder : public nlohmann::json_sax<Value> {
 public:
  explicit StrictBuilder(const RepeatRule& repeat_fails) : repeat_fails_(repeat_fails) {}

  bool null() override { return add(Value(nullptr)); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return add(Value(n)); }
  bool number_float(number_float_t n, const string_t&) override {
    // A literal too large for a double would come back as an infinity, which JSON cannot hold.
    if (!std::isfinite(n)) return refuse("number out of range");
    return add(Value(n));
  }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = stack_.back();
    if (frame.value.contains(k) && repeat_fails_ && repeat_fails_(path(), k)) {
      return refuse("repeated key \"" + k + "\"");
    }
    frame.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return refuse(ex.what());
  }

  Result<Value> finish(bool parsed) && {
    if (!error_.empty()) return fail(std::move(error_));
    if (!parsed || !root_) return fail("invalid JSON");
    return std::move(*root_);
  }

 private:
  struct Frame {
    Value value;
    std::string key;  // the pending member key while inside an object
  };

  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Path path() const {
    Path result;
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      const Frame& parent = stack_[i - 1];
      if (parent.value.is_object()) {
        result.emplace_back(parent.key);
      } else {
        result.emplace_back(parent.value.size());
      }
    }
    return result;
  }

  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.is_object()) {
      frame.value[frame.key] = std::move(v);
    } else {
      frame.value.push_back(std::move(v));
    }
    return true;
  }

  bool open(Value container) {
    if (stack_.size() >= max_depth) return refuse("JSON nested too deeply");
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(done));
  }

  const RepeatRule& repeat_fails_;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::string error_;
};

}  // namespace

RepeatRule repeats_fail() {
  return [](const Path&, std::string_view) { return true; };
}

RepeatRule repeats_allowed() { return {}; }

Result<Value> read(std::string_view text, const RepeatRule& repeat_fails) {
  // The underlying lexer skips a byte-order mark on its own; ours is a failure.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before JSON");
  // The lexer also takes a NUL byte for the end of input, which would let trailing text through.
  // A raw NUL is never valid JSON (inside a string it must be escaped), so refuse it outright.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in JSON text");
  StrictBuilder builder(repeat_fails);
  const bool parsed = Value::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::detail::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
  return std::move(builder).finish(parsed);
}

}  // namespace mivon::json
