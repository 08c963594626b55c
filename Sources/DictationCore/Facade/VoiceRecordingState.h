#pragma once

// The recording state of one narration recording: the writer of the session's audio.caf and the
// values the narration recorder reports about the recording.
//
// The file is 16 kHz mono 32-bit float CAF kept on the capture clock: sample i belongs to capture
// time firstTime + i / 16000 s, within 320 samples (20 ms), as long as no gap in the capture
// reaches 300 s. write() converts each captured block to 16 kHz mono and places it where its
// capture time says: a gap of more than 320 samples after the end of the file becomes silence
// (written in chunks of at most 4096 frames, so a long gap needs no large buffer), a block that
// starts 321 or more samples before the end loses its overlapping head, anything in between is
// appended directly. A gap of 4,800,000 samples (300 s) or more is refused. The block handed back
// is the 16 kHz audio as written, stamped with its position in the file, so that recognition, the
// file and the transcript share one timeline.
//
// Errors (VoiceTypingError unless said otherwise): a block written to a closed state, or one
// without frames, with other than one channel, with a rate that is not positive or without a
// capture time: "Microphone samples are missing their capture timestamp."; a gap of 300 s or
// more: "Microphone timing changed unexpectedly. Audio was retained."; a buffer that cannot be
// had: "Audio archive allocation failed."; the resampler's and the file writer's errors pass
// unchanged. Nothing is written for a refused block; silence written before a failure stays in
// the file and in `frames`.
//
// Threads: any thread, always under the state's lock. write() holds it while it converts and
// writes; the recorder reads and changes the other fields with withLock(). Nothing inside the lock
// suspends or calls out. close() (or releasing the state) completes and closes the file.

#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "DictationCore/Speech/StreamingAudioResampler.h"
#include "DictationCore/Speech/TimedTranscriptState.h"
#include "Platform/AudioFiles/AudioFileWriter.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/Date.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvek {

class VoiceRecordingState {
public:
    // The values the recorder reads and changes under the lock.
    struct Fields {
        // Frames written to the file so far, silence included.
        std::int64_t frames = 0;
        // Capture-clock time (seconds) of the file's first sample: the first accepted block's start.
        std::optional<double> firstTime;
        // The recording's failure text for the application.
        std::optional<std::string> failure;
        // A pending no-speech report.
        std::optional<std::string> warning;
        // Linear RMS level of the last written block.
        float rms = 0;
        TimedTranscriptState transcript;
        // Blocks written.
        std::int64_t capturedCallbackCount = 0;
        // Recognition results received.
        std::int64_t transcriptionCallbackCount = 0;
        // Capture-clock time of the end of the file after the last write.
        std::optional<double> lastCapturedSourceEnd;
        // Wall-clock time of the last written block.
        std::optional<platform::Date> lastCaptureAt;
        std::optional<platform::Date> lastTranscriptionAt;
        std::optional<double> lastVADDurationMs;
        std::optional<double> lastASRDurationMs;
        std::optional<double> lastPipelineDurationMs;
        bool lastResultWasFinal = false;
        // No further block is accepted.
        bool closed = false;
    };

    static constexpr double sampleRate = 16000;
    // Offsets up to this many samples either way are taken as continuous.
    static constexpr std::int64_t alignmentTolerance = 320;
    // The first gap that is refused: 300 seconds.
    static constexpr std::int64_t maximumGap = 4'800'000;
    // The largest chunk of silence written at once.
    static constexpr std::int64_t silenceChunkFrames = 4096;

    // Creates (or truncates) the file at `url`; throws the writer's error (AudioFileError).
    // `clock` gives lastCaptureAt.
    [[nodiscard]] static std::shared_ptr<VoiceRecordingState> create(
        const std::filesystem::path& url, std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    VoiceRecordingState(const VoiceRecordingState&) = delete;
    VoiceRecordingState& operator=(const VoiceRecordingState&) = delete;

    // Appends the block on the capture clock and returns it as written (see above).
    CapturedAudioSamples write(const CapturedAudioSamples& samples);

    // Closes the file and refuses every later block.
    void close();

    // Runs `body` with the fields while holding the lock and returns what it returns.
    template <typename Body>
    auto withLock(Body&& body) -> std::invoke_result_t<Body, Fields&>
    {
        std::lock_guard lock(m_lock);
        return std::forward<Body>(body)(m_fields);
    }

private:
    VoiceRecordingState(std::unique_ptr<platform::AudioFileWriter> file, std::shared_ptr<const platform::Clock> clock);

    // Appends the samples as one buffer and counts them in `frames` once written; an empty list
    // writes nothing. With the lock held.
    void writeSamples(const std::vector<float>& samples, platform::AudioFileWriter& file);
    // Appends `count` frames of silence in chunks of at most silenceChunkFrames. With the lock held.
    void writeSilence(std::int64_t count, platform::AudioFileWriter& file);

    std::mutex m_lock;
    std::unique_ptr<platform::AudioFileWriter> m_file;
    StreamingAudioResampler m_resampler;
    Fields m_fields;
    const std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek
