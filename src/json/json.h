#pragma once

// The one JSON reader and writer of the program. Reading is strict: exactly one value, optionally
// surrounded by space, tab, line feed or carriage return; a byte-order mark, trailing text, invalid
// UTF-8 and (where the caller says so) a repeated key fail. Writing keeps keys in insertion order
// and escapes only what JSON requires, so that files and replies are byte-for-byte predictable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mivon::json {

using Value = nlohmann::ordered_json;

// Where an object sits in the document: the member keys and array indices leading to it.
using PathItem = std::variant<std::string, std::size_t>;
using Path = std::vector<PathItem>;

// Decides whether a repeated `key` inside the object at `path` fails the read. When it does not,
// the last occurrence wins.
using RepeatRule = std::function<bool(const Path& path, std::string_view key)>;

RepeatRule repeats_fail();
RepeatRule repeats_allowed();

// Deeper documents are refused; this keeps every recursive walk over a read value bounded.
inline constexpr std::size_t max_depth = 128;

Result<Value> read(std::string_view text, const RepeatRule& repeat_fails = repeats_fail());

// One line, no spaces: command replies and event payloads.
std::string write_compact(const Value& value);

// Two-space indentation, "key": value, no final line break: the state files.
std::string write_pretty(const Value& value);

// A 64-bit float as the program writes it: shortest round-trip digits, integral values keep ".0",
// exponent form outside [1e-5, 1e16), null for values that are not finite.
std::string format_double(double value);

}  // namespace mivon::json
