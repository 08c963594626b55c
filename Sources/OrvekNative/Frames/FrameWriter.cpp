/*
 * Encodes screenshots as JPEG files and reduces them to byte arrays for comparison. Without a
 * usable image the two small thumbnails fall back to zeros, while the JPEG and full-size functions
 * throw. persist() encodes, hashes, compares with m_previous, writes and then updates m_previous,
 * in that order, so a failure on the way leaves the earlier frame as the reference.
 */
#include "OrvekNative/Frames/FrameWriter.h"

#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Asio.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageDrawing.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace orvek {

using namespace platform;

// Index 12 gives frames/000012.jpg. Indices above 999999 get more digits instead of being cut, and
// even the longest 64-bit value fits the 48 bytes.
std::string FrameWriter::frameFileName(std::int64_t index)
{
    char name[48];
    std::snprintf(name, sizeof name, "frames/%06" PRId64 ".jpg", index);
    return name;
}

std::vector<std::uint8_t> FrameWriter::jpegData(const images::SharedImage& image)
{
    if (!image) {
        throw LocalError("Could not prepare the screenshot.");
    }
    auto data = images::encodeJPEG(*image, jpegQuality);
    if (!data) {
        throw LocalError("Could not encode the screenshot.");
    }
    return std::move(*data);
}

std::vector<std::uint8_t> FrameWriter::sceneSignature(const images::SharedImage& image)
{
    std::vector<std::uint8_t> signature(sceneSignatureSize, 0);
    auto thumbnail = image ? images::resampled(*image, sceneWidth, sceneHeight) : std::nullopt;
    if (!thumbnail) {
        return signature;
    }
    for (std::size_t pixel = 0; pixel < std::size_t(sceneWidth) * sceneHeight; ++pixel) {
        // Four bytes per pixel in, three out: the alpha byte is dropped.
        std::copy_n(&thumbnail->pixels[pixel * 4], 3, &signature[pixel * 3]);
    }
    return signature;
}

std::vector<std::uint8_t> FrameWriter::detailThumbnail(const images::SharedImage& image)
{
    std::vector<std::uint8_t> thumbnail(detailThumbnailSize, 0);
    auto scaled = image ? images::resampled(*image, detailWidth, detailHeight) : std::nullopt;
    if (!scaled) {
        return thumbnail;
    }
    // The resampled colours are premultiplied (drawn on black), as drawing into a grey buffer
    // without alpha would leave them.
    for (std::size_t pixel = 0; pixel < detailThumbnailSize; ++pixel) {
        const auto* rgb = &scaled->pixels[pixel * 4];
        const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        // The weights add up to 1, so white stays 255; pure red gives 0.299 × 255 = 76.2, stored
        // as 76.
        thumbnail[pixel] = static_cast<std::uint8_t>(std::clamp(std::lround(luma), 0L, 255L));
    }
    return thumbnail;
}

std::vector<std::uint8_t> FrameWriter::keyframeSignature(const images::SharedImage& image)
{
    auto pixels = image ? images::premultipliedPixels(*image) : std::nullopt;
    if (!pixels) {
        throw LocalError("Could not compare the captured screen.");
    }
    return std::move(*pixels);
}

std::shared_ptr<const std::vector<std::uint8_t>> FrameWriter::sharedKeyframeSignature(const images::SharedImage& image)
{
    // This says merely that the buffer holds exactly four bytes a pixel; the loop below then looks
    // for an alpha other than 255. If either test fails, keyframeSignature() makes a separate
    // array, or throws for a missing image.
    const bool opaque = image && image->width > 0 && image->height > 0
        && image->pixels.size() == std::size_t(image->width) * image->height * 4;
    for (std::size_t alpha = 3; opaque && alpha < image->pixels.size(); alpha += 4) {
        if (image->pixels[alpha] != 255) {
            return std::make_shared<const std::vector<std::uint8_t>>(keyframeSignature(image));
        }
    }
    if (!opaque) {
        return std::make_shared<const std::vector<std::uint8_t>>(keyframeSignature(image));
    }
    return { image, &image->pixels }; // shares the image's ownership
}

Awaitable<FrameWriter::Persisted> FrameWriter::persist(ScreenShot shot, std::filesystem::path directory, std::int64_t index)
{
    assertIsolated();
    Persisted result;
    result.filename = frameFileName(index);
    if (!shot.image) {
        throw LocalError("Could not prepare the screenshot.");
    }
    auto encoded = m_encoder.encode(*shot.image, jpegQuality);
    if (!encoded) {
        throw LocalError("Could not encode the screenshot.");
    }
    // A view of the encoder's reused buffer, so hashing and writing must finish before the next
    // encode(). There is no co_await in between, so another persist() on the strand cannot slip
    // in.
    const std::span<const std::uint8_t> jpeg = *encoded;
    Previous frame;
    frame.displayID = shot.displayID;
    frame.noiseFilter = shot.keyframeNoiseFilter;
    frame.width = shot.image->width;
    frame.height = shot.image->height;
    frame.directory = directory;
    frame.digest = sha256(jpeg);
    // An empty m_previous equals no frame, so the first one is not a repeat. The index is not
    // compared.
    result.repeatsPrevious = m_previous == frame;
    files::writeFile(directory / result.filename, jpeg, files::WriteOption::atomicUnflushed);
    m_previous = std::move(frame);
    co_return result;
}

} // namespace orvek
