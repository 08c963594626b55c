/*
 * Keeps a recording file aligned with capture time by comparing where a block should start with
 * the number of frames already written. write() resamples a block, pads or trims it against that
 * count, appends it and returns what went into the file. The append helpers advance the count, and
 * both the next block's gap and the returned start time are computed from it. One mutex covers the
 * file, the resampler and the fields; close() ends writing but leaves the fields readable.
 */
#include "DictationCore/Facade/VoiceRecordingState.h"

#include "DictationCore/Speech/CapturedAudioSamplesPCMBuffer.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvek {

namespace {

const char* const missingTimestamp = "Microphone samples are missing their capture timestamp.";
const char* const timingChanged = "Microphone timing changed unexpectedly. Audio was retained.";
const char* const allocationFailed = "Audio archive allocation failed.";

const platform::AudioFormat& fileFormat()
{
    static const auto format = *platform::AudioFormat::standard(VoiceRecordingState::sampleRate, 1);
    return format;
}

// A zero-filled 16 kHz mono buffer holding `frames` frames.
std::unique_ptr<platform::AudioPCMBuffer> makeFileBuffer(std::int64_t frames)
{
    std::unique_ptr<platform::AudioPCMBuffer> buffer;
    // The range check keeps the cast to 32 bits exact; a zero, negative or oversized count leaves
    // the pointer null and takes the same throw as a failed allocation.
    if (frames > 0 && frames <= std::numeric_limits<std::uint32_t>::max())
        buffer = platform::AudioPCMBuffer::create(fileFormat(), static_cast<std::uint32_t>(frames));
    if (!buffer || !buffer->floatChannelData())
        throw VoiceTypingError::message(allocationFailed);
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    return buffer;
}

} // namespace

std::shared_ptr<VoiceRecordingState> VoiceRecordingState::create(
    const std::filesystem::path& url, std::shared_ptr<const platform::Clock> clock)
{
    auto file = platform::AudioFileWriter::create(url, fileFormat());
    return std::shared_ptr<VoiceRecordingState>(new VoiceRecordingState(std::move(file), std::move(clock)));
}

VoiceRecordingState::VoiceRecordingState(std::unique_ptr<platform::AudioFileWriter> file, std::shared_ptr<const platform::Clock> clock)
    : m_file(std::move(file))
    , m_clock(std::move(clock))
{
}

CapturedAudioSamples VoiceRecordingState::write(const CapturedAudioSamples& samples)
{
    std::lock_guard lock(m_lock);
    auto& f = m_fields;
    if (f.closed || !m_file || !samples.sourceStartTime)
        throw VoiceTypingError::message(missingTimestamp);
    auto buffer = makePCMBuffer(samples);
    if (!buffer)
        throw VoiceTypingError::message(missingTimestamp);
    auto converted = m_resampler.resampleBuffer(*buffer);

    const double start = *samples.sourceStartTime;
    const double firstTime = f.firstTime.value_or(start);
    f.firstTime = firstTime;
    // With firstTime 8.0 s, a start of 10.0 s and 16000 frames written, expected is 32000 and gap
    // is 16000, so one second of silence goes in as chunks of 4096, 4096, 4096 and 3712 frames.
    const auto expected = static_cast<std::int64_t>(std::llround((start - firstTime) * sampleRate));
    const auto gap = expected - f.frames;
    if (gap > alignmentTolerance) {
        if (gap >= maximumGap)
            throw VoiceTypingError::message(timingChanged);
        writeSilence(gap, *m_file);
    } else if (gap <= -(alignmentTolerance + 1)) {
        // The cut is capped at the block's length: a gap of -500 drops 500 samples, or the whole
        // of a 480-sample block, which is then still counted as a callback and returned with no
        // frames.
        auto overlap = static_cast<std::size_t>(std::min<std::int64_t>(-gap, static_cast<std::int64_t>(converted.size())));
        converted.erase(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(overlap));
    }

    // Read after any silence was added, so position is the block's own start and not that of the
    // padding.
    const auto before = f.frames;
    writeSamples(converted, *m_file);

    const auto written = static_cast<std::int64_t>(converted.size());
    const double position = firstTime + static_cast<double>(before) / sampleRate;
    f.capturedCallbackCount += 1;
    f.lastCapturedSourceEnd = position + static_cast<double>(written) / sampleRate;
    f.lastCaptureAt = m_clock->date();
    // Undoes a 60 dB scale: 1.0 gives 0 dB and a level of 1.0, 0.5 gives -30 dB and about 0.032,
    // and 0 gives -60 dB and 0.001.
    f.rms = static_cast<float>(std::pow(10.0, (static_cast<double>(samples.normalizedRMS) * 60.0 - 60.0) / 20.0));

    CapturedAudioSamples result;
    result.sampleRate = sampleRate;
    result.channelCount = 1;
    result.frameCount = written;
    result.normalizedRMS = samples.normalizedRMS;
    result.captureInstant = samples.captureInstant;
    result.planarSamples = std::move(converted);
    result.sourceStartTime = position;
    return result;
}

void VoiceRecordingState::close()
{
    // Waits for a write() in progress, so the file is not released in the middle of it.
    std::lock_guard lock(m_lock);
    m_file.reset();
    m_fields.closed = true;
}

void VoiceRecordingState::writeSamples(const std::vector<float>& samples, platform::AudioFileWriter& file)
{
    if (samples.empty())
        return;
    auto buffer = makeFileBuffer(static_cast<std::int64_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    file.write(*buffer);
    // Advanced after the file's write returns, so a throw there leaves the count at what was
    // appended before.
    m_fields.frames += static_cast<std::int64_t>(samples.size());
}

void VoiceRecordingState::writeSilence(std::int64_t count, platform::AudioFileWriter& file)
{
    for (auto remaining = count; remaining > 0;) {
        const auto chunk = std::min(remaining, silenceChunkFrames);
        file.write(*makeFileBuffer(chunk));
        m_fields.frames += chunk;
        remaining -= chunk;
    }
}

} // namespace orvek
