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
// With an audio hardware layer, the movie's first audio stream (the AAC narration) is decoded up
// front to 32-bit float samples placed at their movie time (leading silence where the track starts
// late) and played through an OutputStreamAudioPlayer on the default output, following the
// playhead. A narration longer than maximumNarrationSamples, or one that cannot be decoded, is
// left out: the movie plays silently rather than holding an unbounded buffer.
//
// Main loop only (decoding runs on the calling thread; a walkthrough movie's pictures are small
// and one second apart).

#include "Platform/AudioFiles/DecodedAudio.h"
#include "Platform/Movie/MoviePlayer.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace orvek::platform {

class AudioHardware;

class FFmpegMoviePlayer final : public MoviePlayer {
public:
    // Samples (all channels) of the largest narration decoded: 64 Mi floats, 256 MiB.
    static constexpr std::size_t maximumNarrationSamples = std::size_t(1) << 26;

    // Opens `path`. Throws MovieError cannotRead (missing or not a movie), missingStream (no
    // video), or the decoder's failure.
    // `hardware` null: no narration is played.
    [[nodiscard]] static std::shared_ptr<FFmpegMoviePlayer> create(const std::filesystem::path& path,
        std::shared_ptr<const Clock> clock = SystemClock::shared(), std::shared_ptr<AudioHardware> hardware = nullptr);

    // The first audio stream of `path` as float samples from movie time 0; none when the file has
    // no audio or it cannot be decoded within maximumNarrationSamples.
    [[nodiscard]] static std::optional<DecodedAudio> decodeNarration(const std::filesystem::path& path);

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
