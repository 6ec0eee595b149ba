// The server check's answer: nothing a server sends may crash the reader; a name it accepts is
// the one a lenient JSON reader finds in the same place, unchanged; and it comes back unchanged
// when written as the plainest answer a server could give.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "workspace/auth_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto config = mivon::read_auth_config(body);
  if (!config) return 0;
  const auto lenient = nlohmann::json::parse(body, nullptr, false);
  if (lenient.is_discarded()) std::abort();
  const nlohmann::json* name = nullptr;
  if (lenient.is_object() && lenient.contains("workspaceName")) name = &lenient["workspaceName"];
  if (lenient.is_array() && lenient.size() == 1) name = &lenient[0];
  if (name == nullptr || !name->is_string() || name->get<std::string>() != config->workspace_name) {
    std::abort();
  }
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
