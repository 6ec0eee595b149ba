// The server check's answer: nothing a server sends may crash the reader; a name it accepts is
// the one a lenient JSON reader finds in the same place, whole up to 256 code points, and a longer
// one cut to its first 256 between two characters; and it comes back unchanged when written as the
// plainest answer a server could give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "workspace/auth_config.h"

namespace {

// The lenient reader's name as the reader should keep it: its first 256 code points, found by
// stepping over each by the length its first byte gives (nlohmann's reader has checked that the
// text is UTF-8).
std::string kept_name(const std::string& name) {
  std::size_t end = 0;
  for (std::size_t characters = 0;
       end < name.size() && characters < mivon::max_workspace_name_characters; ++characters) {
    const auto lead = static_cast<unsigned char>(name[end]);
    end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return name.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto config = mivon::read_auth_config(body);
  if (!config) return 0;
  const auto lenient = nlohmann::json::parse(body, nullptr, false);
  if (lenient.is_discarded()) std::abort();
  const nlohmann::json* name = nullptr;
  if (lenient.is_object() && lenient.contains("workspaceName")) name = &lenient["workspaceName"];
  if (lenient.is_array() && lenient.size() == 1) name = &lenient[0];
  if (name == nullptr || !name->is_string()) std::abort();
  if (kept_name(name->get<std::string>()) != config->workspace_name) std::abort();
  mivon::json::Value object = mivon::json::Value::object();
  object["workspaceName"] = config->workspace_name;
  for (const std::string& plain :
       {mivon::json::write_compact(object), mivon::json::write_pretty(object),
        mivon::json::write_compact(mivon::json::Value::array({config->workspace_name}))}) {
    const auto again = mivon::read_auth_config(plain);
    if (!again || *again != *config) std::abort();
  }
  return 0;
}
