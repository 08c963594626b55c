/*
 * Writes and reads a decoded window under the same five keys, so a key changed in one function
 * must change in the other.
 */
#include "DictationCore/Speech/WhisperDecodedWindow.h"

#include "Platform/Json/JsonCoding.h"

namespace orvek {

platform::Json toJSON(const WhisperDecodedWindow& window)
{
    return platform::Json::object({
        { "start", window.start },
        { "end", window.end },
        { "raw", window.raw },
        { "accepted", window.accepted },
        { "rejected", window.rejected },
    });
}

// Fields are assigned one by one. When "raw" is missing, the error leaves `window` with the new
// start and end but its old texts.
void fromJSON(const platform::Json& json, WhisperDecodedWindow& window)
{
    window.start = platform::decodeField<double>(json, "start");
    window.end = platform::decodeField<double>(json, "end");
    window.raw = platform::decodeField<std::string>(json, "raw");
    window.accepted = platform::decodeField<std::string>(json, "accepted");
    window.rejected = platform::decodeField<bool>(json, "rejected");
}

} // namespace orvek
