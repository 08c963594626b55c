// An AI service reply body and its cleanup mapping against a fixed source.
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/AI/AIReply.h"
#include "Platform/Json/JsonCoding.h"

#include <cstddef>
#include <cstdint>

// Decodes the bytes as a reply, then hands its output to the mapping and the validation. A
// standard exception from any step counts as a refusal and skips the steps after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once and const, so every input is mapped against the same speech.
    static const std::vector<orvek::Speech> source { { 0, 1, " Hello" }, { 1, 2, " um" }, { 2, 3, " 42." } };
    try {
        auto reply = orvek::platform::decodeJson<orvek::AIReply>(
            orvek::platform::parseJson(std::span<const std::uint8_t>(data, size)));
        (void)orvek::AIProcessing::organize(reply.output, source);
        (void)orvek::AIProcessing::validateNugget(reply.output);
    } catch (const std::exception&) {
    }
    return 0;
}
