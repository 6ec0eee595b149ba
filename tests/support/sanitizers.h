#pragma once

namespace mivon::testing {

// The address sanitizer keeps freed memory aside and resident, and the thread sanitizer shadows
// every write, so peak sizes say nothing under either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool peak_memory_is_meaningful = false;
#elif defined(__has_feature)
inline constexpr bool peak_memory_is_meaningful =
    !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#else
inline constexpr bool peak_memory_is_meaningful = true;
#endif

}  // namespace mivon::testing
