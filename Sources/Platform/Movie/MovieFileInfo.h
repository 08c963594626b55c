#pragma once

// What a movie or sound file holds, read back with libavformat: its streams with their kinds,
// codecs, timing and sizes, and on request the timing of every packet of one stream. Used by
// tests and by the movie rebuild to check what was written.
//
// Stateless; any thread.

#include "Platform/Images/ImageFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvek::platform {

struct MovieStreamInfo {
    enum class Kind { video, audio, other };

    Kind kind = Kind::other;
    std::string codec; // FFmpeg's short codec name: "h264", "aac"
    std::int64_t timeBaseNumerator = 0;
    std::int64_t timeBaseDenominator = 1;
    double startTime = 0; // seconds
    double duration = 0; // seconds
    int width = 0; // video
    int height = 0;
    int sampleRate = 0; // audio
    int channels = 0;
    std::int64_t bitRate = 0;
    bool hasBFrames = false; // decoding order may differ from display order
};

struct MoviePacketInfo {
    std::int64_t pts = 0; // in the stream's time base
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool keyFrame = false;
};

struct MovieFileInfo {
    std::string format; // the demuxer's names, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    double duration = 0; // seconds
    std::vector<MovieStreamInfo> streams;
    // Whether the file's index (moov) comes before its media data (mdat): "fast start".
    bool indexFirst = false;

    // Throws MovieError cannotRead for a missing or unreadable file.
    [[nodiscard]] static MovieFileInfo read(const std::filesystem::path& path);

    // The packets of stream `index` in file order. Throws MovieError cannotRead or missingStream.
    [[nodiscard]] static std::vector<MoviePacketInfo> packets(const std::filesystem::path& path, int index);

    // Picture `index` (0 for the first) of the first video stream, decoded to RGBA. Throws
    // MovieError cannotRead (also when the stream has fewer pictures), missingStream, or
    // noFrameStorage.
    [[nodiscard]] static images::Image frame(const std::filesystem::path& path, int index);

    // The first stream of `kind`, or none.
    [[nodiscard]] const MovieStreamInfo* first(MovieStreamInfo::Kind kind) const;
};

} // namespace orvek::platform
