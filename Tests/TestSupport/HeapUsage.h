#pragma once

// Heap figures for tests that check what code leaves allocated, under the C library's allocator
// or AddressSanitizer's (which replaces it, so the C library's own figures are then empty).

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORVEK_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEK_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef ORVEK_TEST_ADDRESS_SANITIZER
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace orvek::testing {

#ifdef ORVEK_TEST_ADDRESS_SANITIZER
inline constexpr bool sanitizedAllocator = true;
#else
inline constexpr bool sanitizedAllocator = false;
#endif

// Bytes the process holds in heap blocks now.
inline std::size_t heldHeapBytes()
{
#ifdef ORVEK_TEST_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace orvek::testing
