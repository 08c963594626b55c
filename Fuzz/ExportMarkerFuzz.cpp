// The export marker "export-location.json": decoding fails only with JSON errors, a decoded marker
// never names a published file outside its export folder, and it encodes back to itself.

#include "CaptureCore/Session/SessionExports.h"
#include "FuzzCheck.h"

using namespace orvek;
using platform::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SessionExports::Location location;
    try {
        location = platform::decodeJson<SessionExports::Location>(platform::parseJson(fuzz::bytes(data, size)));
    } catch (const platform::JsonError&) {
        return 0;
    }
    const std::filesystem::path folder = "/exports/folder";
    for (const auto& [name, source] : location.files) {
        std::string joined = (folder / name).lexically_normal().string();
        fuzz::check(joined.starts_with(folder.string() + "/"), "a published name stays inside the export folder");
    }
    auto again = platform::decodeJson<SessionExports::Location>(
        platform::parseJson(platform::writeJson(toJSON(location))));
    fuzz::check(again == location, "a marker encodes back to itself");
    return 0;
}
