#include "workspace/auth_config.h"

#include "json/json.h"

namespace mivon {

namespace {

constexpr char name_key[] = "workspaceName";

// Only the name itself may not repeat; the keys that are skipped, and everything inside their
// values, are not looked into.
bool repeat_fails(const json::Path& path, std::string_view key) {
  return path.empty() && key == name_key;
}

// The JSON reader has already refused invalid UTF-8, so every byte that is not a continuation
// byte (10xxxxxx) starts a character.
std::string cut_name(std::string name) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const bool starts_character = (static_cast<unsigned char>(name[at]) & 0xC0) != 0x80;
    if (starts_character && characters++ == max_workspace_name_characters) {
      name.resize(at);
      break;
    }
  }
  return name;
}

}  // namespace

Result<AuthConfig> read_auth_config(std::string_view body) {
  const auto value = json::read(body, repeat_fails);
  if (!value) return fail(value.error());
  if (value->is_object()) {
    const auto name = value->find(name_key);
    if (name == value->end()) return fail("no `workspaceName`");
    if (!name->is_string()) return fail("`workspaceName` is not a string");
    return AuthConfig{cut_name(name->get<std::string>())};
  }
  if (value->is_array()) {
    if (value->size() != 1 || !(*value)[0].is_string()) {
      return fail("the array does not hold exactly one string");
    }
    return AuthConfig{cut_name((*value)[0].get<std::string>())};
  }
  return fail("neither an object nor an array");
}

}  // namespace mivon
