#include "CaptureCore/AI/AIProcessing.h"

#include "Platform/Crypto/Sha256.h"
#include "Platform/Json/Json.h"

namespace orvek {

namespace {

// Hashed in place of segments that cannot be encoded. It is not JSON, so no encodable transcript
// shares its digest. (Hashing no bytes instead would let every such transcript match any result
// that carries the digest of nothing.)
constexpr std::string_view unencodableSpeechMarker = "orvek: speech without a JSON form";

} // namespace

std::string AIProcessing::digest(const std::vector<Speech>& speech)
{
    std::string bytes;
    try {
        bytes = platform::writeJson(platform::encodeJson(speech));
    } catch (const platform::JsonError&) {
        return platform::sha256Hex(unencodableSpeechMarker);
    }
    return platform::sha256Hex(bytes);
}

} // namespace orvek
