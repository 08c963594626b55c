#pragma once

// Writes one MPEG-4 file with one H.264 video track (libx264, preset superfast) from BGRA frames,
// or from opaque RGBA images of the movie's size taken as they are.
//
// Settings: the given even width and height, an average bit rate of min(2 × width × height,
// 6,000,000) bits per second, a key frame at least every 10 frames, no B-frames or other
// reordering, no rate-control look-ahead, and a track time base of 1/600 s (MovieTime). Each
// frame is one sample: the caller gives its start and duration in 1/600 units, frames in order,
// each starting where the previous one ended; the duration is set on its packet as given, so
// one-second frames are neither stretched nor shifted. finish(end) ends the last sample exactly
// at `end`.
//
// Until finish() succeeds the file is partial; cancel(), a failed finish() and the destructor
// remove it. The writer never writes anywhere but its path.
//
// The colour conversion to the encoder's YUV 4:2:0 (BT.601, limited range, each chroma sample the
// mean of its 2 x 2 pixels) is libyuv's: SIMD code that takes about 0.4 ms for a 1920x1080
// frame where FFmpeg's converter takes about 7.
//
// Not thread-safe: one owner calls it from one thread (or one strand) at a time. Encoding runs on
// the calling thread.

#include "Platform/Movie/MovieFrameBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace orvek::platform {

class MovieWriter {
public:
    static constexpr int maximumKeyFrameInterval = 10;

    // Creates `path` (replacing a file there) and starts the encoder. Throws MovieError:
    // invalidArgument for a size that is odd or below 2, encoderUnavailable when no H.264 encoder
    // opens with these settings, cannotStart when the file cannot be written, noFrameStorage.
    [[nodiscard]] static std::unique_ptr<MovieWriter> create(const std::filesystem::path& path, int width, int height);

    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;
    // The average bit rate asked of the encoder, min(2 × width × height, 6,000,000) bits per second.
    [[nodiscard]] std::int64_t bitRate() const;
    // Frames given to the encoder that have not come out as packets yet. Without look-ahead or
    // reordering the encoder keeps at most one, so this is 0 or 1 after every append(), and the
    // pictures it holds stay a few however long the movie.
    [[nodiscard]] std::int64_t framesInEncoder() const;

    // Encodes `frame` (the writer's size) shown from `start` for `duration` units. Throws
    // MovieError: invalidArgument after finish() or cancel(), frameMismatch for a frame of another
    // size, invalidTiming for a duration below 1 or a start that is not the end of the previous
    // frame; frameRefused when the encoder or file refuses it; encoderStalled when the encoder
    // takes no more frames without an error of its own. After the first three the writer is
    // unchanged and takes a frame again; after the others the movie is best cancelled.
    void append(const MovieFrameBuffer& frame, std::int64_t start, std::int64_t duration);

    // Encodes an opaque RGBA image of the writer's size as it is: the same picture, bit for bit, as
    // a frame buffer holding its pixels, without copying them into one (a screenshot of the movie's
    // size needs no drawing). Its alpha bytes are not read, so the caller passes only an image whose
    // every alpha is 255. Throws as the other append(); frameMismatch also for a malformed image.
    void append(const images::Image& image, std::int64_t start, std::int64_t duration);

    // The same for an image that may hold transparency: each band of rows is checked just before
    // it is converted, while its bytes are in the processor's caches, instead of in a pass of its
    // own over the whole image first. Returns false, having encoded nothing (the writer takes the
    // frame again), when some alpha is not 255: the caller draws the image instead. Throws as
    // append().
    [[nodiscard]] bool appendIfOpaque(const images::Image& image, std::int64_t start, std::int64_t duration);

    // Flushes the encoder, ends the last sample at `end` (units, after the last frame's start) and
    // writes the file's index. Throws MovieError invalidArgument without frames or for an end at
    // or before the last start, cannotFinish when the file cannot be completed (the file is then
    // removed).
    void finish(std::int64_t end);

    // Stops writing and removes the file. Never fails; nothing happens after finish().
    void cancel();

    // The end of the frames appended so far, in units.
    [[nodiscard]] std::int64_t end() const;

private:
    struct State;
    explicit MovieWriter(std::unique_ptr<State> state);
    // The colour byte order of the pixels given to encode().
    enum class ByteOrder { bgra, rgba };
    // Converts the pixels (the writer's size, in `order`) and encodes them, after the checks of the
    // timing.
    void encode(ByteOrder order, const std::uint8_t* pixels, int bytesPerRow, std::int64_t start,
        std::int64_t duration);
    // The parts of encode(): the checks of the timing and a writable picture; the conversion of
    // `rows` rows from `firstRow` (both even, or the rows to the last) into the picture; handing
    // the picture to the encoder.
    void prepare(std::int64_t start, std::int64_t duration);
    void convert(ByteOrder order, const std::uint8_t* pixels, int bytesPerRow, int firstRow, int rows);
    void send(std::int64_t start, std::int64_t duration);
    void checkImage(const images::Image& image) const;
    std::unique_ptr<State> m_state;
};

} // namespace orvek::platform
