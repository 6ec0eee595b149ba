// Whatever workspaces.json reader accepts must write back to a file that reads to the same list,
// and nothing it is given may crash it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = mivon::read_settings(text);
  if (!settings) return 0;
  const std::string written = mivon::write_settings(*settings);
  const auto again = mivon::read_settings(written);
  if (!again || *again != *settings) std::abort();
  // The writer's own output is a fixed point.
  if (mivon::write_settings(*again) != written) std::abort();
  return 0;
}
