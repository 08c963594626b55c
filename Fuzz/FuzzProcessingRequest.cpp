// The processing marker "processing.json" of a session folder, read back at the next launch:
// either a request that writes back to the same request, or JsonError.
#include "FuzzCheck.h"
#include "OrvekNative/App/ProcessingRequest.h"
#include "Platform/Json/JsonError.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orvek::fuzz::check;
    try {
        auto request = orvek::ProcessingRequest::decode(std::span<const std::uint8_t>(data, size));
        bool finite = std::isfinite(request.localFinalizationMilliseconds)
            && (!request.stopStarted || std::isfinite(*request.stopStarted));
        if (finite) {
            check(orvek::ProcessingRequest::decode(request.payload()) == request, "a request writes back to itself");
        }
    } catch (const orvek::platform::JsonError&) {
    }
    return 0;
}
