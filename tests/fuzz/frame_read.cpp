// window.json as read at start: any bytes must be handled without a crash, and every accepted file,
// written back and read again, must give the same frame (bit for bit, so -0.0 stays -0.0) and the
// same text.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frame/frame_file.h"

namespace {

bool same(const mivon::Frame& a, const mivon::Frame& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
         std::bit_cast<std::uint64_t>(a.width) == std::bit_cast<std::uint64_t>(b.width) &&
         std::bit_cast<std::uint64_t>(a.height) == std::bit_cast<std::uint64_t>(b.height) &&
         a.maximized == b.maximized;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frame = mivon::parse_frame(text);
  if (!frame) return 0;

  const std::string written = mivon::format_frame(*frame);
  const auto again = mivon::parse_frame(written);
  if (!again || !same(*frame, *again)) std::abort();
  if (mivon::format_frame(*again) != written) std::abort();
  return 0;
}
