#pragma once

// One video frame to draw into before it is handed to a MovieWriter: 8-bit BGRA (blue, green, red,
// alpha in memory order), rows of width × 4 bytes from the top, premultiplied alpha.
//
// A plain value; use one from one thread at a time.

#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <vector>

namespace orvek::platform {

class MovieFrameBuffer {
public:
    // A buffer of width × height pixels, all zero (transparent black). Throws MovieError
    // invalidArgument for a size below 1 or beyond 16,384 on a side.
    MovieFrameBuffer(int width, int height);

    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] int bytesPerRow() const { return m_width * 4; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    [[nodiscard]] std::vector<std::uint8_t>& bytes() { return m_bytes; }

    // Sets every pixel to the colour (components 0...255, not premultiplied).
    void fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255);

    // Draws `image` (RGBA, not premultiplied) over the buffer, scaled by
    // f = min(width ÷ image width, height ÷ image height) with a bicubic filter and centred: its
    // rectangle is ((width − f·iw) ÷ 2, (height − f·ih) ÷ 2, f·iw, f·ih), rounded to whole pixels.
    // The rest of the buffer is left as it was (fill it first to letterbox). An empty or
    // malformed image draws nothing and returns false; MovieError noFrameStorage when the scaler
    // cannot be made.
    bool drawScaledToFit(const images::Image& image);

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace orvek::platform
