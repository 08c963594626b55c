// The cue sounds of a capture, decoded once per attempt during the muted start: each file into a
// faded PCM buffer of one common format, or the reason it cannot be used. A cue that cannot be
// used never fails the capture; nothing here plays the cues.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/AudioFiles/AudioFile.h"

#include <cmath>
#include <limits>
#include <set>
#include <system_error>

namespace orvek {

namespace {

// A cue is decoded whole into memory, so its length is bounded. At 48000 Hz a file of 480000
// frames is exactly 10 seconds and still accepted; one frame more is refused.
constexpr double maximumCueSeconds = 10.0;
constexpr const char* formatMismatch = "cue assets do not share one source PCM format";

// Rates are floating-point values, so they match when less than half a hertz apart; channel count,
// sample type and interleaving must match exactly.
bool sameSourceFormat(const platform::AudioFormat& a, const platform::AudioFormat& b)
{
    return std::abs(a.sampleRate() - b.sampleRate()) < 0.5 && a.channelCount() == b.channelCount()
        && a.commonFormat() == b.commonFormat() && a.isInterleaved() == b.isInterleaved();
}

// The error_code overload keeps a file system failure from throwing out of the preload; such a
// failure reads as "false".
std::string fileExists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) ? "true" : "false";
}

std::string fileBytes(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? "unknown" : std::to_string(size);
}

} // namespace

// m_cueSourceFormat doubles as the mark that the preload has run: it is set on each normal exit,
// so a second call returns at once. The first file that decodes, in m_cueURLs order, fixes the
// common format. If that is 48000 Hz stereo and the next file is 44100 Hz mono, the second gets
// the mismatch text in m_cueLoadErrorsByPath and no buffer.
void AudioCapture::preloadCueAssetsIfNeeded()
{
    if (m_cueSourceFormat)
        return;
    std::set<std::string> handled;
    for (const auto& url : m_cueURLs) {
        const auto path = url.string();
        // Several cues may name the same file; it is decoded and reported once, whether or not it
        // proved usable.
        if (!handled.insert(path).second)
            continue;
        std::shared_ptr<platform::AudioPCMBuffer> buffer;
        try {
            buffer = decodeCueBuffer(url);
        } catch (...) {
            const auto description = describeError(std::current_exception());
            m_cueLoadErrorsByPath[path] = description;
            m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] cue preload failed path=", [&] { return path; },
                " error=", [&] { return description; } });
            emitAudioDiagnostic("error", "cue_asset_preload_failed",
                { { "path", path }, { "exists", fileExists(url) }, { "error", description } });
            continue;
        }
        const auto& format = buffer->format();
        if (m_cueSourceFormat && !sameSourceFormat(*m_cueSourceFormat, format)) {
            m_cueLoadErrorsByPath[path] = formatMismatch;
            continue;
        }
        // Set only after a successful decode, so an unreadable first file does not decide the
        // format for the others.
        if (!m_cueSourceFormat)
            m_cueSourceFormat = format;
        m_cueBuffersByPath[path] = buffer;
        emitAudioDiagnostic("info", "cue_asset_preloaded",
            { { "path", path }, { "exists", fileExists(url) }, { "bytes", fileBytes(url) },
                { "frames", std::to_string(buffer->frameLength()) },
                { "sampleRate", std::to_string(std::llround(format.sampleRate())) },
                { "channels", std::to_string(format.channelCount()) },
                { "interleaved", format.isInterleaved() ? "true" : "false" } });
    }
    // With no usable cue, or none configured, a 48000 Hz stereo format still fills the field,
    // which also stops later calls from trying the files again.
    if (!m_cueSourceFormat)
        m_cueSourceFormat = platform::AudioFormat::standard(48'000, 2);
}

std::shared_ptr<platform::AudioPCMBuffer> AudioCapture::decodeCueBuffer(const std::filesystem::path& url) const
{
    auto file = platform::AudioFile::openForReading(url);
    const auto length = file->length();
    const double rate = file->processingFormat().sampleRate();
    // The length is checked before it is narrowed to 32 bits below, and the rate before it is used
    // as a divisor.
    if (length < 1 || length > std::int64_t { std::numeric_limits<std::uint32_t>::max() } || !std::isfinite(rate)
        || !(rate > 0) || static_cast<double>(length) / rate > maximumCueSeconds)
        throw AudioCaptureRuntimeError::invalidCueAsset();
    std::shared_ptr<platform::AudioPCMBuffer> buffer
        = platform::AudioPCMBuffer::create(file->processingFormat(), static_cast<std::uint32_t>(length));
    if (!buffer)
        throw AudioCaptureRuntimeError::invalidCueAsset();
    file->read(*buffer);
    // The length announced by the file is not proof of content, so the buffer is also refused if
    // the read left it without frames.
    if (buffer->frameLength() == 0)
        throw AudioCaptureRuntimeError::invalidCueAsset();
    applyCueFades(*buffer);
    return buffer;
}

// Ramps the buffer linearly in place, up at the start and down at the end, so playback does not
// begin or end on an abrupt step. Buffers that are not 32-bit float are left as they are.
void AudioCapture::applyCueFades(platform::AudioPCMBuffer& buffer) const
{
    float* const* data = buffer.floatChannelData();
    if (!data || buffer.format().commonFormat() != platform::AudioCommonFormat::pcmFormatFloat32)
        return;
    const std::int64_t frames = buffer.frameLength();
    const auto fade = static_cast<std::int64_t>(buffer.format().sampleRate() * m_configuration.cueFadeDurationSeconds);
    // Half the buffer is the ceiling, so the two ramps never overlap: a 240-frame fade on a
    // 300-frame cue becomes 150 frames. A fade of zero or less still uses one frame, which
    // silences just the first and last frame. A one-frame cue gives 0 and stays untouched.
    const std::int64_t count = fade > 0 ? std::min(frames / 2, fade) : std::min<std::int64_t>(frames / 2, 1);
    if (count <= 0)
        return;
    const std::uint32_t channels = buffer.format().channelCount();
    const bool interleaved = buffer.format().isInterleaved();
    const std::int64_t stride = buffer.stride();
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        // Interleaved channels share the first pointer and start one sample apart; the stride then
        // steps from frame to frame.
        float* samples = interleaved ? data[0] + channel : data[channel];
        for (std::int64_t j = 0; j < count; ++j) {
            // With a count of 4 the gains are 0, 0.25, 0.5 and 0.75, applied from both outer ends
            // inwards; the next frame inwards keeps its full level.
            const float gain = static_cast<float>(j) / static_cast<float>(count);
            samples[j * stride] *= gain;
            samples[(frames - 1 - j) * stride] *= gain;
        }
    }
}

} // namespace orvek
