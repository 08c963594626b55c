#pragma once

// Converts the successive buffers of one audio stream to 16 kHz mono 32-bit float, the input of
// voice-activity detection and recognition.
//
// One converter is made per input format and reused while the format stays equal; a change of
// format (another microphone, another rate) drops the old converter with whatever it still held
// and makes a new one. The converter is never told that the input ended: its filter history
// carries from one buffer to the next, so the buffers join without seams, and the last few
// samples of a stream stay inside it. How many samples a buffer gives back is the converter's
// (libsoxr's) affair; a very short buffer may give none.
//
// Float input of any rate and channel count is accepted; several channels are mixed down to one
// by their mean before conversion. Buffers already in the target format come back unchanged.
//
// One owner, one task at a time; no locking. Lives as long as the stream it serves.

#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/SampleRateConverter.h"
#include "Platform/Core/Error.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace orvek {

class StreamingAudioResampler {
public:
    class ResamplingError : public platform::Error {
    public:
        enum class Kind { conversionFailed, converterCreationFailed, outputBufferCreationFailed, unsupportedOutputFormat };

        explicit ResamplingError(Kind kind, std::exception_ptr underlying = nullptr);
        [[nodiscard]] Kind kind() const { return m_kind; }
        // conversionFailed: the converter's error, when it gave one.
        [[nodiscard]] const std::exception_ptr& underlying() const { return m_underlying; }

    private:
        Kind m_kind;
        std::exception_ptr m_underlying;
    };

    StreamingAudioResampler();

    // The buffer's audio at 16 kHz mono. An empty buffer gives nothing and a buffer in the target
    // format its own samples, neither touching the converter. Throws ResamplingError; a converter
    // made for the call stays stored even when the call fails afterwards.
    [[nodiscard]] std::vector<float> resampleBuffer(const platform::AudioPCMBuffer& buffer);

    [[nodiscard]] const platform::AudioFormat& targetFormat() const { return m_targetFormat; }
    [[nodiscard]] const std::optional<platform::AudioFormat>& sourceFormat() const { return m_sourceFormat; }
    // Converters made so far.
    [[nodiscard]] std::int64_t converterCreationCount() const { return m_converterCreationCount; }

    // The output room reserved for `frameLength` input frames at `inputRate`:
    // ceil(16000 / inputRate x frameLength) + 32, at least 1; absent when it does not fit an
    // unsigned 32-bit frame count.
    [[nodiscard]] static std::optional<std::uint32_t> outputCapacity(double inputRate, std::uint32_t frameLength);

private:
    [[nodiscard]] bool isTargetFormat(const platform::AudioFormat& format) const;
    platform::SampleRateConverter& converter(const platform::AudioFormat& format);
    [[nodiscard]] static std::vector<float> extractSamples(const platform::AudioPCMBuffer& buffer);

    platform::AudioFormat m_targetFormat;
    std::optional<platform::AudioFormat> m_sourceFormat;
    std::unique_ptr<platform::SampleRateConverter> m_converter;
    std::int64_t m_converterCreationCount = 0;
};

} // namespace orvek
