/*
 * Reads named command arguments from an IPC payload, which holds either a JSON value or bytes.
 * Each getter finds the member through member(). It turns absence or a bytes payload into
 * missing_or_bytes's error, and a JSON value of the wrong kind into an "invalid type" error that
 * names the value found through describe. Every error is built by invalid, which adds the shared
 * prefix. A JSON payload that is no object counts as one missing the key.
 */
#include "main/command_args.h"

#include <limits>

namespace mivon {

namespace {

// For command "open_workspace" and key "address" the text starts "invalid args `address` for
// command `open_workspace`: " and the reason follows.
Error invalid(std::string_view command, std::string_view key, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + reason);
}

// What a value is, in the words of the mismatch description.
std::string describe(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return "null";
    // For example true gives "boolean `true`".
    case json::Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::Value::value_t::number_integer: return "integer `" + json::write_compact(value) + "`";
    case json::Value::value_t::number_unsigned: return "integer `" + json::write_compact(value) + "`";
    case json::Value::value_t::number_float: return "floating point `" + json::write_compact(value) + "`";
    // Written as compact JSON, so the quotes are kept: the string abc gives string "abc" with its
    // quotes.
    case json::Value::value_t::string: return "string " + json::write_compact(value);
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    default: return "value";
  }
}

// The member `key`, or null when the payload is bytes (`bytes` set) or has no such member.
const json::Value* member(const platform::Payload& payload, std::string_view key, bool& bytes) {
  // The flag is always written, so a caller that gets null can tell a bytes payload from a missing
  // key.
  bytes = std::holds_alternative<platform::BytesPayload>(payload);
  if (bytes) return nullptr;
  const json::Value& object = std::get<json::Value>(payload);
  // A JSON array or scalar gives null with bytes false, so it is reported as a missing key.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

Error missing_or_bytes(std::string_view command, std::string_view key, bool bytes) {
  const std::string c(command);
  const std::string k(key);
  if (bytes) {
    return invalid(command, key,
                   "command " + c + " expected a value for key " + k +
                       " but the IPC call used a bytes payload");
  }
  return invalid(command, key, "command " + c + " missing required key " + k);
}

}  // namespace

Result<std::string> string_arg(std::string_view command, std::string_view key,
                               const platform::Payload& payload) {
  bool bytes = false;
  const json::Value* value = member(payload, key, bytes);
  if (value == nullptr) return missing_or_bytes(command, key, bytes);
  if (!value->is_string()) {
    return invalid(command, key, "invalid type: " + describe(*value) + ", expected a string");
  }
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(std::string_view command,
                                                       std::string_view key,
                                                       const platform::Payload& payload) {
  bool bytes = false;
  const json::Value* value = member(payload, key, bytes);
  // Bytes are checked before absence, so a bytes payload fails here even though a missing key
  // alone gives none.
  if (bytes) return missing_or_bytes(command, key, bytes);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return invalid(command, key, "invalid type: " + describe(*value) + ", expected a string");
  }
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint32_t> u32_arg(std::string_view command, std::string_view key,
                              const platform::Payload& payload) {
  bool bytes = false;
  const json::Value* value = member(payload, key, bytes);
  if (value == nullptr) return missing_or_bytes(command, key, bytes);
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  // An unsigned value above 4294967295 fails this test and is then reported as an invalid value.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= max) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  // A signed reading covers integers not stored as unsigned; for -1 the range test fails and the
  // call ends in "invalid value: integer `-1`, expected u32".
  if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= max) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  if (value->is_number_integer()) {
    return invalid(command, key, "invalid value: " + describe(*value) + ", expected u32");
  }
  // Floats such as 3.0, strings, booleans, null and containers end here as an invalid type rather
  // than an invalid value.
  return invalid(command, key, "invalid type: " + describe(*value) + ", expected u32");
}

}  // namespace mivon
