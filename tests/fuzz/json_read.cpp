// Any text the strict reader accepts must write back, in both layouts, to text that reads back to
// the same value.
#include <cstdlib>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& rule : {mivon::json::repeats_fail(), mivon::json::repeats_allowed()}) {
    const auto value = mivon::json::read(text, rule);
    if (!value) continue;
    for (const std::string& written :
         {mivon::json::write_compact(*value), mivon::json::write_pretty(*value)}) {
      const auto again = mivon::json::read(written);
      if (!again || *again != *value) std::abort();
    }
  }
  return 0;
}
