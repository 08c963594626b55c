#pragma once

// Reading and writing JPEG and PNG images in memory (libjpeg-turbo and libpng underneath).
//
// Images are 8-bit RGBA, rows top to bottom without padding, alpha not premultiplied. The type of
// encoded data is told from its signature, never from a file name. Failures are answered with
// nothing rather than thrown: callers decide what an unreadable or unwritable image means to them.
//
// Every function is pure and may be called from any thread at the same time. A JPEGEncoder keeps
// state between calls: one per writer, never used by two threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek::platform::images {

class PixelBufferPool;

enum class ImageType { jpeg, png };

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width * height * 4 bytes: red, green, blue, alpha.
    std::vector<std::uint8_t> pixels;

    bool operator==(const Image&) const = default;
};

// Whether every pixel's alpha is 255. Reads every alpha byte, without an early exit, so that the
// loop runs as vector code: for an opaque screenshot (the usual case) it reads them all anyway.
[[nodiscard]] bool isOpaque(const Image& image);
// The same for some rows of RGBA pixels (a whole number of pixels).
[[nodiscard]] bool isOpaque(std::span<const std::uint8_t> pixels);

// The type of encoded image data by its signature; nothing for data of any other kind.
[[nodiscard]] std::optional<ImageType> typeOf(std::span<const std::uint8_t> data);

// The largest image decode() reads, in pixels: well above any screen the recorder captures. The
// size an image declares is checked before anything is allocated for it.
inline constexpr std::uint64_t maximumImagePixels = std::uint64_t { 16384 } * 16384;

// The (first) image of JPEG or PNG data; nothing when the data is of another type or damaged, or
// declares more than maximumImagePixels pixels.
[[nodiscard]] std::optional<Image> decode(std::span<const std::uint8_t> data);
// The same, a JPEG image decoded into a buffer from `pool` (one a frame decoded before no longer
// needs, when there is one: no fresh pages to map for every frame of a long run).
[[nodiscard]] std::optional<Image> decode(std::span<const std::uint8_t> data, PixelBufferPool& pool);

// JPEG data decoded alone. With coverLongestSide above 0 the decoder works at the smallest of its
// reducing scales (1/2, 1/4, 1/8 ...) whose longest side is still at least that long, which makes a
// thumbnail of a large photo cheap; the result may then be larger than the target.
[[nodiscard]] std::optional<Image> decodeJPEG(std::span<const std::uint8_t> data, std::uint32_t coverLongestSide = 0);

// One baseline JPEG image at the given quality (0 to 1; 0.92 keeps screenshots crisp). JPEG has
// no alpha: partly transparent pixels are written as if drawn on black. Nothing for an empty or
// malformed image or when the encoder fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image& image, double quality);

// encodeJPEG() for one image after another: the encoder's output buffer and its band of rows
// drawn on black are kept and reused, so a run of same-size frames allocates nothing after the first (the buffer is
// made once per larger size, as large as a JPEG of that size can be). Gives the same bytes as
// encodeJPEG(). Not copyable; one object must not be used by two threads at once.
class JPEGEncoder {
public:
    JPEGEncoder() = default;
    ~JPEGEncoder();
    JPEGEncoder(const JPEGEncoder&) = delete;
    JPEGEncoder& operator=(const JPEGEncoder&) = delete;

    // The JPEG data in the kept buffer, valid until the next call or the encoder's end; nothing
    // where encodeJPEG() gives nothing.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> encode(const Image& image, double quality);

private:
    unsigned char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
    std::vector<std::uint8_t> m_scratch; // a band of rows drawn on black

};

// One PNG image with alpha. Nothing for an empty or malformed image.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image);

} // namespace orvek::platform::images
