// The analytics line reader (the worker's standard input).
#include "CaptureCore/Services/AnalyticsPayload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto payload = orvek::AnalyticsPayload::decode(std::span<const std::uint8_t>(data, size));
    if (payload && !payload->encoded()) {
        __builtin_trap(); // a decoded payload is valid, so it must encode
    }
    return 0;
}
