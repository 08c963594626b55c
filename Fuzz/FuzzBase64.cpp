// The strict base64 reader (the body of a relayed network response).
#include "FuzzCheck.h"
#include "Platform/Text/Base64.h"

// Input the decoder refuses ends the run early. Accepted text must give the byte count that its
// length and padding imply, and the data must survive encoding and decoding again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvek;
    auto text = fuzz::text(data, size);
    auto decoded = platform::base64::decode(text);
    if (!decoded) {
        return 0;
    }
    // For "TWE=" this is 4 / 4 * 3 - 1 = 2 bytes.
    fuzz::check(decoded->size()
            == text.size() / 4 * 3
                - (text.ends_with("==")       ? 2
                        : text.ends_with("=") ? 1
                                              : 0),
        "three bytes per group of four, less the padding");
    auto encoded = platform::base64::encode(*decoded);
    fuzz::check(encoded.size() == text.size(), "the accepted text and the data's encoding have one length");
    fuzz::check(platform::base64::decode(encoded) == decoded, "the data's encoding decodes to the data");
    // Empty data has no smaller limit and 0 - 1 would wrap around, so 0 is passed and the check
    // holds whatever decode returns.
    fuzz::check(
        !platform::base64::decode(text, decoded->size() - (decoded->empty() ? 0 : 1)) || decoded->empty(),
        "the byte limit refuses longer data");
    return 0;
}
