// EXIF orientation and image headers: reading never goes past the data, an orientation is one of
// the eight, and a header's size is never zero.

#include "FuzzCheck.h"
#include "Platform/Images/ImageProperties.h"

using namespace orvek::platform::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = orvek::fuzz::bytes(data, size);
    if (const auto orientation = exifOrientation(bytes))
        orvek::fuzz::check(int(*orientation) >= 1 && int(*orientation) <= 8, "an orientation is 1 to 8");
    if (const auto header = propertiesOf(bytes)) {
        orvek::fuzz::check(header->width > 0 && header->height > 0, "a described image has pixels");
        if (header->orientation)
            orvek::fuzz::check(int(*header->orientation) >= 1 && int(*header->orientation) <= 8, "an orientation is 1 to 8");
    }
    return 0;
}
