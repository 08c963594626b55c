// Images: decoding never allocates for more than the pixel limit, a decoded image has the pixels
// its size says, and it survives a PNG round trip exactly.

#include "FuzzCheck.h"
#include "Platform/Images/ImageFile.h"

using namespace orvek::platform::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto image = decode(orvek::fuzz::bytes(data, size));
    if (!image)
        return 0;
    std::uint64_t pixels = std::uint64_t { image->width } * image->height;
    orvek::fuzz::check(pixels > 0 && pixels <= maximumImagePixels, "the size is within the pixel limit");
    orvek::fuzz::check(image->pixels.size() == pixels * 4, "four bytes per pixel");
    auto png = encodePNG(*image);
    orvek::fuzz::check(png && decode(*png) == image, "a decoded image survives a PNG round trip");
    return 0;
}
