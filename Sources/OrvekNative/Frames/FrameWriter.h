#pragma once

// Turns screenshots into frame files and into the pixel arrays that change detection compares.
//
// persist() stores the frame sampled every second of a recording as "<session>/frames/NNNNNN.jpg"
// and tells whether its JPEG bytes repeat the previous frame's: same display, noise filter, pixel
// size and session folder, and the same SHA-256 of the bytes. The file is written also when it
// repeats. It is written by atomic replace without a device flush (a killed process never leaves
// half a frame; a flush every second would cost more than the encoding). `previous` changes only
// after a successful write, so a failed frame is never compared against.
//
// The static functions are pure and run on the caller's thread:
// - jpegData(): quality 0.92 with fixed settings (4:2:0, no run-to-run variation), so identical
//   images give identical bytes, which the repeat test relies on; LocalError "Could not prepare
//   the screenshot." without an image, "Could not encode the screenshot." when encoding fails;
// - sceneSignature(): 43,200 bytes, the image drawn into 160 x 90 RGB with an area filter; zeros
//   when there is nothing to draw;
// - detailThumbnail(): 57,600 bytes, the whole image drawn into 320 x 180 8-bit grey (Rec. 601
//   luma, 320 bytes a row, top row first) with the same filter over a zero-filled buffer; zeros
//   when there is nothing to draw. The gesture deduplicator compares these;
// - keyframeSignature(): the full-size RGBA pixels (premultiplied; a plain copy for screenshots);
//   LocalError "Could not compare the captured screen." when there is nothing to draw;
//   sharedKeyframeSignature() gives the same bytes without copying an opaque image (premultiplying
//   changes none of its pixels): the buffer is the image's own, kept alive by the pointer;
// - annotated(): the image with drawn strokes burned in (the mist brush, scaled by s = image width
//   ÷ the drawing surface's width in points) and optionally their time badges; highlighted(): the
//   image with a gesture highlight painted in. Both keep the pixel size and hand back the given
//   image when no bitmap can be made from it.
//
// Threading: FrameWriter is an actor; persist() runs on its strand (enter() it), so frames are
// hashed and written one at a time and `previous` needs no lock. persist() encodes with the
// writer's own JPEGEncoder (the same bytes as jpegData()), whose output buffer is reused from one
// frame to the next instead of being allocated for each.

#include "CaptureCore/Frames/GestureHighlight.h"
#include "CaptureCore/Frames/KeyframeNoiseFilter.h"
#include "CaptureCore/Session/Point.h"
#include "OrvekNative/Screen/ScreenShot.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class FrameWriter : public platform::Actor {
public:
    static constexpr double jpegQuality = 0.92;
    static constexpr std::uint32_t sceneWidth = 160;
    static constexpr std::uint32_t sceneHeight = 90;
    static constexpr std::size_t sceneSignatureSize = sceneWidth * sceneHeight * 3;
    static constexpr std::uint32_t detailWidth = 320;
    static constexpr std::uint32_t detailHeight = 180;
    static constexpr std::size_t detailThumbnailSize = std::size_t(detailWidth) * detailHeight;

    struct Persisted {
        std::string filename; // relative to the session folder: "frames/000012.jpg"
        bool repeatsPrevious = false;
    };

    // What the last successfully written frame was.
    struct Previous {
        std::uint32_t displayID = 0;
        KeyframeNoiseFilter noiseFilter;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::filesystem::path directory;
        platform::Sha256Digest digest {};

        bool operator==(const Previous&) const = default;
    };

    FrameWriter() = default;
    explicit FrameWriter(const platform::Executor& base)
        : platform::Actor(base)
    {
    }

    // Actor-isolated. Throws the encoding's LocalError or the file system's CocoaError (a missing
    // "frames" folder is not created: the session store makes it).
    platform::Awaitable<Persisted> persist(ScreenShot shot, std::filesystem::path directory, std::int64_t index);

    const std::optional<Previous>& previous() const { return m_previous; }
    // Actor-isolated. Forgets the previous frame, so that the next one never counts as a repeat
    // (the app model calls it before each recording).
    void forgetPrevious() { m_previous.reset(); }

    // "frames/%06d.jpg".
    [[nodiscard]] static std::string frameFileName(std::int64_t index);
    [[nodiscard]] static std::vector<std::uint8_t> jpegData(const platform::images::SharedImage& image);
    [[nodiscard]] static std::vector<std::uint8_t> sceneSignature(const platform::images::SharedImage& image);
    [[nodiscard]] static std::vector<std::uint8_t> detailThumbnail(const platform::images::SharedImage& image);
    [[nodiscard]] static std::vector<std::uint8_t> keyframeSignature(const platform::images::SharedImage& image);
    [[nodiscard]] static std::shared_ptr<const std::vector<std::uint8_t>> sharedKeyframeSignature(
        const platform::images::SharedImage& image);

    // Strokes hold display fractions (origin top left). Without a usable display width (none, not
    // finite or not above 0) the scale is 1.
    [[nodiscard]] static platform::images::SharedImage annotated(const platform::images::SharedImage& image,
        const std::vector<std::vector<Point>>& strokes, std::optional<double> displayWidth, bool showStrokeNumbers,
        std::int64_t startingStrokeNumber);
    [[nodiscard]] static platform::images::SharedImage highlighted(
        const platform::images::SharedImage& image, const GestureHighlight& shape);

private:
    std::optional<Previous> m_previous;
    platform::images::JPEGEncoder m_encoder; // actor-isolated

};

} // namespace orvek
