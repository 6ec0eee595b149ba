#pragma once

// Taking a command's named arguments from the call's payload. A missing or mistyped argument
// fails the call with "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/command.h"
#include "base/result.h"

namespace mivon {

Result<std::string> string_arg(std::string_view command, std::string_view key,
                               const platform::Payload& payload);

// A missing member and null both give none.
Result<std::optional<std::string>> optional_string_arg(std::string_view command,
                                                       std::string_view key,
                                                       const platform::Payload& payload);

// A JSON number written as an integer, from 0 to 4294967295.
Result<std::uint32_t> u32_arg(std::string_view command, std::string_view key,
                              const platform::Payload& payload);

}  // namespace mivon
