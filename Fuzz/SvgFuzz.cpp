// SVG images: a document is refused or loaded, and a loaded one draws into a small context
// without fault, as a template and as it is.

#include "FuzzCheck.h"
#include "Platform/Graphics/SvgImage.h"

#include <cmath>

using namespace orvek::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto svg = SvgImage::load(orvek::fuzz::bytes(data, size));
    if (!svg)
        return 0;
    const auto natural = svg->intrinsicSize();
    orvek::fuzz::check(!(natural.width < 0) && !(natural.height < 0), "the intrinsic size is not negative");
    auto context = GraphicsContext::create(16, 16, GraphicsContext::Origin::topLeft);
    const GraphicsColor tint { 1, 0, 0, 1 };
    context->drawSvg(*svg, { 0, 0, 16, 16 }, &tint);
    context->drawSvg(*svg, { 2, 2, 8, 8 });
    orvek::fuzz::check(context->image().pixels.size() == 16 * 16 * 4, "the context keeps its size");
    return 0;
}
