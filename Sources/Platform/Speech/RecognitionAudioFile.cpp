/*
 * Loads an audio file into memory, decodes it, averages its channels and resamples the result to
 * the recogniser's rate. Audio already at that rate skips the converter and is returned straight
 * after the mix.
 */
#include "Platform/Speech/RecognitionAudioFile.h"

#include "Platform/AudioFiles/DecodedAudio.h"
#include "Platform/AudioFiles/SampleRateConverter.h"
#include "Platform/Files/BoundedRead.h"
#include "Platform/Speech/TransducerEngine.h"

#include <cmath>
#include <cstdint>
#include <span>

namespace orvek::platform {

namespace {

constexpr double recognitionRate = 16000;

std::vector<float> mixDown(const DecodedAudio& audio)
{
    const auto channels = audio.channelCount;
    // Covers a channel count of zero as well, which would otherwise reach the division below.
    if (channels <= 1)
        return audio.samples;
    std::vector<float> mono(static_cast<std::size_t>(audio.frameCount()));
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0;
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            sum += audio.samples[frame * channels + channel];
        // The mean keeps the mix within the range of its channels: 0.5 and -0.1 give 0.2.
        mono[frame] = sum / static_cast<float>(channels);
    }
    return mono;
}

} // namespace

std::vector<float> readRecognitionAudio(const std::filesystem::path& file)
{
    auto bytes = files::readBoundedFile(file, maximumRecognitionFileBytes);
    if (!bytes)
        throw TransducerEngineError(TransducerEngineError::Kind::unreadableAudioFile, "The audio file could not be read.");
    auto decoded = decodeAudio(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    // Frees the encoded file before the mix and the conversion allocate their own buffers.
    bytes.reset();
    auto mono = mixDown(decoded);
    if (decoded.sampleRate == recognitionRate || mono.empty())
        return mono;

    // The converter keeps its filter delay inside; half a second of silence pushes it out, and the
    // output is then cut to the file's length at the new rate.
    const auto expected = static_cast<std::size_t>(std::llround(static_cast<double>(mono.size()) * recognitionRate / decoded.sampleRate));
    SampleRateConverter converter(decoded.sampleRate, recognitionRate, 1);
    std::vector<float> output;
    converter.process(mono, output, expected + 64);
    const std::vector<float> flush(static_cast<std::size_t>(decoded.sampleRate / 2), 0.0f);
    converter.process(flush, output, 0);
    // Drops what the flush added beyond the file's length, or pads with zeros if the output is
    // short: 44,100 frames at 44.1 kHz end as exactly 16,000.
    output.resize(expected, 0.0f);
    return output;
}

} // namespace orvek::platform
