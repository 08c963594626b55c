#pragma once

// The movie player of a real MP4 file: libavformat reads it, libavcodec decodes its first video
// stream (H.264) and swscale turns each picture into RGBA.
//
// Pictures are decoded on demand, forwards from the last one shown; a playhead that moved back,
// or more than two seconds ahead, seeks to the key frame at or before it and decodes from there.
// The picture handed out is the last one whose presentation time is at or before the playhead
// (the first picture when the playhead lies before all of them). The file stays open while the
// player lives.
//
// Main loop only (decoding runs on the calling thread; a walkthrough movie's pictures are small
// and one second apart).

#include "Platform/Movie/MoviePlayer.h"

#include <filesystem>
#include <memory>

namespace orvek::platform {

class FFmpegMoviePlayer final : public MoviePlayer {
public:
    // Opens `path`. Throws MovieError cannotRead (missing or not a movie), missingStream (no
    // video), or the decoder's failure.
    [[nodiscard]] static std::shared_ptr<FFmpegMoviePlayer> create(
        const std::filesystem::path& path, std::shared_ptr<const Clock> clock = SystemClock::shared());

    ~FFmpegMoviePlayer() override;

    double duration() const override;

protected:
    images::SharedImage imageAt(double seconds) override;

private:
    struct Decoding;
    FFmpegMoviePlayer(std::unique_ptr<Decoding> decoding, std::shared_ptr<const Clock> clock);

    std::unique_ptr<Decoding> m_decoding;
};

} // namespace orvek::platform
