#pragma once

// A player of a sound file on disk, streamed through a playback stream of the audio hardware layer
// on the default output: the narration of a stored session, which may be an hour long (about 700 MB
// of float samples), so it is never read whole.
//
// create() opens the file (Platform/AudioFiles) and reads only its header. play() opens a stream with
// the file's rate and channels, writes the first bufferAhead of the sound from the current time and
// uncorks; from then on a wake of the clock every feedInterval tops the stream up to bufferAhead past
// the audible position, reading the file a block at a time. Once the last frame (of the last loop) is
// written, one drain is asked for; its completion ends the playback and calls the delegate, as
// OutputStreamAudioPlayer does. A sound server answers only one pending drain per stream, so the
// player never asks for more than one.
//
// setCurrentTime() seeks the file; while playing the playback starts again from there. currentTime()
// is the audible position read from the stream. A file that reads short of its header's length ends
// the playback where the data ends; a read error while playing stops it and tells the delegate of a
// decode error (no finish follows). A stream that fails while playing ends the playback with
// didFinishPlaying(successfully: false). Meters read the peaks of the blocks heard since the previous
// updateMeters(), as written (volume applied).
//
// Threads: as AudioPlayer says. The feed and the drain completion run on the clock's thread and the
// stream's; one lock guards the player's state (and the file) and is never held while the delegate
// runs.

#include "Platform/AudioEngine/OutputStreamPlayerBase.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace orvek::platform {

class AudioFile;
class AudioHardware;
class AudioOutputStream;
enum class AudioOutputDrainResult;

// Makes a player for a sound file on disk; throws a platform::Error when it cannot be opened.
using AudioFilePlayerFactory = std::function<std::shared_ptr<AudioPlayer>(const std::filesystem::path& path)>;

class FileStreamAudioPlayer final : public OutputStreamPlayerBase,
                                    public std::enable_shared_from_this<FileStreamAudioPlayer> {
public:
    static constexpr std::chrono::milliseconds bufferAhead { 1000 };
    static constexpr std::chrono::milliseconds feedInterval { 250 };

    // Opens `path`; throws AudioFileError (openFailed).
    [[nodiscard]] static std::shared_ptr<FileStreamAudioPlayer> create(const std::filesystem::path& path,
        std::shared_ptr<AudioHardware> hardware, std::shared_ptr<const Clock> clock = SystemClock::shared());
    // A factory of such players on `hardware`.
    [[nodiscard]] static AudioFilePlayerFactory factory(
        std::shared_ptr<AudioHardware> hardware, std::shared_ptr<const Clock> clock = SystemClock::shared());

    ~FileStreamAudioPlayer() override;

    bool prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;

    double duration() const override;
    std::uint32_t numberOfChannels() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    void updateMeters() override;
    float peakPower(std::uint32_t channel) const override;

private:
    enum class Feed { fed, streamFailed, readFailed };
    // The peak of each channel over frames [start, end) of the playback, as written.
    struct Block {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<float> peaks;
    };

    FileStreamAudioPlayer(std::unique_ptr<AudioFile> file, std::shared_ptr<AudioHardware> hardware,
        std::shared_ptr<const Clock> clock);

    // The rest run with m_mutex held.
    [[nodiscard]] bool startLocked();
    // Writes the playback on until bufferAhead lies queued past the audible position or all of it
    // is written; asks for the drain once all of it is written.
    [[nodiscard]] Feed feedLocked();
    void scheduleFeedLocked();
    // Frames of the playback heard so far (0...m_playbackFrames).
    [[nodiscard]] std::int64_t heardLocked() const;
    // Folds the blocks heard in full into m_heardPeaks, so that only the queued ones are kept.
    void foldHeardBlocksLocked();
    [[nodiscard]] std::int64_t fileFrameLocked(std::int64_t playbackFrame) const;
    // Stops feeding, then halts as every stream player does.
    void haltLocked() override;
    // Rewinds to the start of the file.
    void playedOutLocked() override;

    void feedDue(std::uint64_t playback);

    const std::unique_ptr<AudioFile> m_file;
    const std::shared_ptr<const Clock> m_clock;
    const double m_sampleRate;
    const std::uint32_t m_channels;
    const std::int64_t m_frames;

    // The file's read position, so that reading on needs no seek.
    std::int64_t m_fileCursor = 0;
    // While playing: the file frame it began at, the stream's played count then, the frames the
    // playback holds (all passes), those written so far and whether the drain was asked for.
    std::int64_t m_playbackStart = 0;
    std::uint64_t m_streamBase = 0;
    std::int64_t m_playbackFrames = 0;
    std::int64_t m_written = 0;
    bool m_draining = false;
    float m_playbackVolume = 1;
    std::shared_ptr<ClockWake> m_feed;
    std::vector<float> m_chunk;
    // Kept only while metering: the blocks written and not yet heard in full, and the peaks of
    // those heard since the previous reading.
    std::deque<Block> m_blocks;
    std::vector<float> m_heardPeaks;
    std::int64_t m_meteredUpTo = 0;
    std::vector<float> m_peaks;
};

} // namespace orvek::platform
