// JSON: parsing never fails other than as corrupted data, and the canonical writer's output of a
// parsed value parses back to the same bytes, compact and pretty-printed.

#include "FuzzCheck.h"
#include "Platform/Json/Json.h"

using namespace orvek::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Json value;
    try {
        value = parseJson(orvek::fuzz::text(data, size));
    } catch (const JsonError& error) {
        orvek::fuzz::check(error.kind == JsonError::Kind::dataCorrupted, "parsing fails as corrupted data");
        return 0;
    }
    std::string written = writeJson(value);
    orvek::fuzz::check(writeJson(parseJson(written)) == written, "write, read, write gives the same bytes");
    orvek::fuzz::check(writeJson(parseJson(writeJson(value, JsonFormatting::prettyPrinted))) == written,
        "the pretty-printed form reads back to the same value");
    return 0;
}
