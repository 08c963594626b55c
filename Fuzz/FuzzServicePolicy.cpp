// The service policy document (fetched from the remote configuration) and its cache form.
#include "CaptureCore/Services/AppServicePolicy.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)orvek::AppServicePolicy::parse(std::span<const std::uint8_t>(data, size));
    return 0;
}
