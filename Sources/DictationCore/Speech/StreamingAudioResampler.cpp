/*
 * Turns each incoming buffer into mono float samples at the recognition rate. resampleBuffer
 * chooses the path: empty buffers and those already in the target format return early, others are
 * matched to a converter, mixed to mono and run through it. The converter and the format it was
 * made for are kept as a pair between calls, and buffers must be passed in stream order because
 * each continues the filter state left by the one before.
 */
#include "DictationCore/Speech/StreamingAudioResampler.h"

#include "DictationCore/Speech/VADAudioChunk.h"

#include <cmath>
#include <limits>
#include <string>

namespace orvek {

namespace {

using Kind = StreamingAudioResampler::ResamplingError::Kind;

std::string describe(Kind kind)
{
    switch (kind) {
    case Kind::conversionFailed:
        return "Audio resampling failed: the conversion failed.";
    case Kind::converterCreationFailed:
        return "Audio resampling failed: no converter exists for the input format.";
    case Kind::outputBufferCreationFailed:
        return "Audio resampling failed: the output buffer could not be made.";
    case Kind::unsupportedOutputFormat:
        return "Audio resampling failed: the buffer is not mono 32-bit float.";
    }
    return "Audio resampling failed.";
}

// The buffer's frames as one mono channel: the mean of its channels.
std::vector<float> monoInput(const platform::AudioPCMBuffer& buffer)
{
    const auto channels = buffer.format().channelCount();
    const auto frames = buffer.frameLength();
    const auto stride = buffer.stride();
    float* const* data = buffer.floatChannelData();
    std::vector<float> mono(frames, 0.0f);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        // Interleaved: one buffer, channel c at offset c; deinterleaved: one buffer per channel.
        const float* samples = buffer.format().isInterleaved() ? data[0] + channel : data[channel];
        // With a stride of 2, channel 1 of an interleaved buffer is read at data[0][1],
        // data[0][3], data[0][5] and so on. The sums are turned into means only after the last
        // channel has been added.
        for (std::uint32_t frame = 0; frame < frames; ++frame)
            mono[frame] += samples[std::size_t { frame } * stride];
    }
    if (channels > 1) {
        for (auto& sample : mono)
            sample /= static_cast<float>(channels);
    }
    return mono;
}

} // namespace

StreamingAudioResampler::ResamplingError::ResamplingError(Kind kind, std::exception_ptr underlying)
    : platform::Error(describe(kind))
    , m_kind(kind)
    , m_underlying(std::move(underlying))
{
}

StreamingAudioResampler::StreamingAudioResampler()
    // The fixed parameters of the target always describe a format.
    : m_targetFormat(*platform::AudioFormat::standard(recognitionSampleRate, 1))
{
}

std::optional<std::uint32_t> StreamingAudioResampler::outputCapacity(double inputRate, std::uint32_t frameLength)
{
    // 100 frames at 8000 Hz give 16000 / 8000 x 100 = 200, plus 32 = 232.
    double capacity = std::ceil(recognitionSampleRate / inputRate * frameLength) + 32;
    // The comparison is negated so that a value that is not a number is refused too: a rate of 0
    // gives infinity, or not a number when the frame count is 0 as well. The check must precede
    // the cast, which is undefined for values out of range.
    if (!(capacity <= std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(capacity), 1);
}

std::vector<float> StreamingAudioResampler::resampleBuffer(const platform::AudioPCMBuffer& buffer)
{
    if (buffer.frameLength() == 0)
        return {};
    const auto& format = buffer.format();
    if (isTargetFormat(format))
        return extractSamples(buffer);

    // Comes before monoInput on purpose: converter() refuses formats that are not 32-bit float or
    // have no channels, and monoInput reads the channel data without checking.
    auto& active = converter(format);
    auto capacity = outputCapacity(format.sampleRate(), buffer.frameLength());
    if (!capacity)
        throw ResamplingError(Kind::outputBufferCreationFailed);
    auto input = monoInput(buffer);
    std::vector<float> output;
    try {
        active.process(input, output, *capacity);
    } catch (const platform::SampleRateConverterError&) {
        throw ResamplingError(Kind::conversionFailed, std::current_exception());
    }
    return output;
}

bool StreamingAudioResampler::isTargetFormat(const platform::AudioFormat& format) const
{
    return format.sampleRate() == m_targetFormat.sampleRate() && format.channelCount() == 1 && format.isStandard();
}

platform::SampleRateConverter& StreamingAudioResampler::converter(const platform::AudioFormat& format)
{
    // The whole format is compared, not just the rate, although the converter itself is always
    // made for one channel.
    if (m_converter && m_sourceFormat && *m_sourceFormat == format)
        return *m_converter;
    // The converter reads 32-bit float samples only; channels are mixed down before it.
    if (format.commonFormat() != platform::AudioCommonFormat::pcmFormatFloat32 || format.channelCount() == 0)
        throw ResamplingError(Kind::converterCreationFailed);
    std::unique_ptr<platform::SampleRateConverter> made;
    try {
        made = std::make_unique<platform::SampleRateConverter>(format.sampleRate(), m_targetFormat.sampleRate(), 1);
    } catch (const platform::SampleRateConverterError&) {
        throw ResamplingError(Kind::converterCreationFailed);
    }
    // Stored only once construction has succeeded. If the new format is refused or the constructor
    // throws, the old converter and its format remain a matching pair, and a later buffer in the
    // old format carries on with the old filter history.
    m_converter = std::move(made);
    m_sourceFormat = format;
    ++m_converterCreationCount;
    return *m_converter;
}

// Copies the samples out, so the result does not depend on the buffer's lifetime. The layout is
// checked here again because the copy reads channel 0 as one contiguous run.
std::vector<float> StreamingAudioResampler::extractSamples(const platform::AudioPCMBuffer& buffer)
{
    const auto& format = buffer.format();
    if (format.commonFormat() != platform::AudioCommonFormat::pcmFormatFloat32 || format.isInterleaved()
        || format.channelCount() != 1 || !buffer.floatChannelData())
        throw ResamplingError(Kind::unsupportedOutputFormat);
    const float* samples = buffer.floatChannelData()[0];
    return std::vector<float>(samples, samples + buffer.frameLength());
}

} // namespace orvek
