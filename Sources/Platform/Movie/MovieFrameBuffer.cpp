/*
 * Holds one frame as premultiplied BGRA bytes and draws into it. A fill overwrites every pixel,
 * whereas an image is fitted, scaled into a scratch buffer and blended over what is already there.
 * Order therefore matters: a fill after a drawing erases it.
 */
#include "Platform/Movie/MovieFrameBuffer.h"

#include "Platform/Movie/FFmpeg.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

namespace {

constexpr int largestFrameSide = 16384;

} // namespace

MovieFrameBuffer::MovieFrameBuffer(int width, int height)
    : m_width(width)
    , m_height(height)
{
    // Checked before the allocation, so the casts below never see a negative number. At the limit
    // on both sides the buffer takes 1 GiB.
    if (width < 1 || height < 1 || width > largestFrameSide || height > largestFrameSide)
        throw MovieError(MovieError::Kind::invalidArgument, "frame size " + std::to_string(width) + " x " + std::to_string(height));
    m_bytes.assign(std::size_t(width) * std::size_t(height) * 4, 0);
}

void MovieFrameBuffer::fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
{
    // Adding 127 before the division rounds to the nearest value: 200 at alpha 128 gives 25,727 /
    // 255 = 100.
    auto premultiplied = [alpha](std::uint8_t value) { return std::uint8_t((value * alpha + 127) / 255); };
    const std::uint8_t pixel[4] = { premultiplied(blue), premultiplied(green), premultiplied(red), alpha };
    for (std::size_t i = 0; i < m_bytes.size(); i += 4)
        std::copy(pixel, pixel + 4, m_bytes.begin() + std::ptrdiff_t(i));
}

bool MovieFrameBuffer::drawScaledToFit(const images::Image& image)
{
    // The scaler trusts the stated size and reads that many bytes, so a pixel vector of any other
    // length is refused here.
    if (image.width == 0 || image.height == 0 || image.width > std::uint32_t(largestFrameSide)
        || image.height > std::uint32_t(largestFrameSide)
        || image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return false;
    // The smaller ratio makes the whole image fit. A 1000 x 1000 image in a 1920 x 1080 frame gets
    // factor 1.08, so it is drawn 1080 x 1080 from left 420 to right 1500.
    const double factor = std::min(double(m_width) / image.width, double(m_height) / image.height);
    const double scaledWidth = factor * image.width;
    const double scaledHeight = factor * image.height;
    const int left = int(std::lround((m_width - scaledWidth) / 2));
    const int top = int(std::lround((m_height - scaledHeight) / 2));
    // Edges are rounded, not the size, and clamped so that the blend below cannot write outside
    // the frame.
    const int right = std::clamp(int(std::lround((m_width + scaledWidth) / 2)), left, m_width);
    const int bottom = std::clamp(int(std::lround((m_height + scaledHeight) / 2)), top, m_height);
    const int drawWidth = right - left;
    const int drawHeight = bottom - top;
    // A very thin image can round away: 10,000 x 1 in a 100 x 100 frame has top and bottom both at
    // 50, so nothing is drawn.
    if (drawWidth < 1 || drawHeight < 1)
        return false;

    // Scale into a scratch buffer in the frame's byte order, then blend it over the frame.
    ffmpeg::ScaleContext scaler(sws_getContext(int(image.width), int(image.height), AV_PIX_FMT_RGBA, drawWidth,
        drawHeight, AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!scaler)
        throw MovieError(MovieError::Kind::noFrameStorage, "sws_getContext");
    std::vector<std::uint8_t> scaled(std::size_t(drawWidth) * std::size_t(drawHeight) * 4);
    const std::uint8_t* source[4] = { image.pixels.data(), nullptr, nullptr, nullptr };
    const int sourceStride[4] = { int(image.width) * 4, 0, 0, 0 };
    std::uint8_t* destination[4] = { scaled.data(), nullptr, nullptr, nullptr };
    const int destinationStride[4] = { drawWidth * 4, 0, 0, 0 };
    sws_scale(scaler.get(), source, sourceStride, 0, int(image.height), destination, destinationStride);

    // Source-over blending. The scaled pixel is not premultiplied, so it is multiplied by its
    // alpha here, while the frame's pixel already is and is only weighted by the rest. With value
    // 200 at alpha 128 over 100, the result is 38,427 / 255 = 150.
    for (int y = 0; y < drawHeight; ++y) {
        const std::uint8_t* from = scaled.data() + std::size_t(y) * std::size_t(drawWidth) * 4;
        std::uint8_t* to = m_bytes.data() + (std::size_t(top + y) * std::size_t(m_width) + std::size_t(left)) * 4;
        for (int x = 0; x < drawWidth; ++x, from += 4, to += 4) {
            const int alpha = from[3];
            for (int channel = 0; channel < 3; ++channel)
                to[channel] = std::uint8_t((from[channel] * alpha + to[channel] * (255 - alpha) + 127) / 255);
            // Over an opaque pixel this gives alpha + (255 - alpha), so an opaque frame stays
            // opaque.
            to[3] = std::uint8_t(alpha + (to[3] * (255 - alpha) + 127) / 255);
        }
    }
    return true;
}

} // namespace orvek::platform
