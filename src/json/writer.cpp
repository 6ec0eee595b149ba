/*
 * Turns a Value into text: write_value walks it recursively, writing one compact line when the
 * indent is negative and indented lines otherwise, and hands strings to write_string and floats to
 * format_double. Object members come out in the order the value iterates them, and binary or
 * discarded values come out as null.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/json.h"

namespace mivon::json {

namespace {

void write_string(std::string& out, const std::string& s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The unsigned byte is compared rather than c, since a signed char would make bytes from
        // 0x80 up negative and escape them.
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

template <class Number>
void write_integer(std::string& out, Number n) {
  // 24 characters hold any 64-bit integer; the longest, "-9223372036854775808", has 20.
  std::array<char, 24> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), end);
}

// In compact mode no break is written. In pretty mode each line starts with depth * indent spaces,
// so depth 2 with indent 2 gives four.
void newline(std::string& out, int indent, std::size_t depth) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(depth * static_cast<std::size_t>(indent), ' ');
}

void write_value(std::string& out, const Value& v, int indent, std::size_t depth) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: write_integer(out, v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: write_integer(out, v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: out += format_double(v.get<double>()); return;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      // Keeps an empty container as "[]" in pretty mode too, instead of "[" and "]" on separate
      // lines.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& item : v) {
        if (!first) out.push_back(',');
        first = false;
        // Each item starts a line one level deeper, and the closing bracket returns to the
        // container's own depth.
        newline(out, indent, depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, depth + 1);
        write_string(out, key);
        // The space after the colon appears only in pretty mode.
        out += indent < 0 ? ":" : ": ";
        write_value(out, item, indent, depth + 1);
      }
      newline(out, indent, depth);
      out.push_back('}');
      return;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded: out += "null"; return;
  }
}

}  // namespace

std::string write_compact(const Value& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  // Zero is handled apart so that negative zero keeps its sign, and both zeros keep the ".0".
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits, taken apart so that we choose the layout ourselves.
  std::array<char, 40> buf{};
  // Scientific form without a precision gives the shortest round-trip digits: 1234.5 yields
  // "1.2345e+03", from which the digits "12345" and the exponent 3 are taken.
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                    std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
  const std::size_t e_pos = sci.find('e');
  const bool negative = sci.front() == '-';
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    // Worked cases: 1234.5 gives point 4 of 5 digits, so "1234.5". 1e3 gives digits "1" with point
    // 4, so "1000.0". 0.00012 gives point -3, so "0.00012".
    const int point = exponent + 1;  // digits before the decimal point
    const auto count = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
  }
  // Outside the plain range one digit leads and the exponent is written without padding: 1e16
  // gives "1e+16" and 1.5e-7 gives "1.5e-7".
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
  return out;
}

}  // namespace mivon::json
