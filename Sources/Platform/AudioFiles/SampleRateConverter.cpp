/*
 * Wraps one soxr stream that turns interleaved float frames at one rate into frames at another.
 * The constructor checks the rates and channel count before it creates the soxr state, which then
 * lives as long as the converter and carries the filter history between calls. process() appends
 * to the caller's vector: it makes room, lets soxr fill it, grows it when full and finally cuts it
 * back to the frames really produced.
 */
#include "Platform/AudioFiles/SampleRateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvek::platform {

SampleRateConverterError::SampleRateConverterError(std::string detail)
    : Error("Sample-rate conversion failed: " + detail)
    , m_detail(std::move(detail))
{
}

struct SampleRateConverter::Handle {
    soxr_t soxr = nullptr;
    ~Handle()
    {
        // Null when the constructor threw before soxr_create ran or when soxr_create gave no
        // converter.
        if (soxr)
            soxr_delete(soxr);
    }
};

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, unsigned channelCount)
    : m_inputRate(inputRate)
    , m_outputRate(outputRate)
    , m_channelCount(channelCount)
    , m_handle(std::make_unique<Handle>())
{
    // soxr accepts some degenerate values (such as an infinite rate) and misbehaves later.
    if (!(std::isfinite(inputRate) && inputRate > 0 && std::isfinite(outputRate) && outputRate > 0))
        throw SampleRateConverterError("sample rates must be finite and positive");
    if (channelCount == 0)
        throw SampleRateConverterError("at least one channel is needed");
    soxr_error_t error = nullptr;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    auto quality = soxr_quality_spec(SOXR_HQ, 0);
    m_handle->soxr = soxr_create(inputRate, outputRate, channelCount, &error, &io, &quality, nullptr);
    if (error || !m_handle->soxr)
        throw SampleRateConverterError(soxr_strerror(error));
}

SampleRateConverter::~SampleRateConverter() = default;

std::size_t SampleRateConverter::process(
    std::span<const float> input, std::vector<float>& output, std::size_t outputCapacityHint)
{
    const std::size_t channels = m_channelCount;
    // soxr counts frames, the span counts samples: 960 stereo samples are 480 frames. The
    // constructor refuses zero channels, so the division is defined.
    const std::size_t inputFrames = input.size() / channels;
    const std::size_t start = output.size();
    // At least one frame of room, so the first pass can offer soxr somewhere to write even when
    // the hint is 0.
    std::size_t room = std::max<std::size_t>(outputCapacityHint, 1);
    output.resize(start + room * channels);

    std::size_t consumed = 0;
    std::size_t produced = 0;
    // An empty input would mean nothing to soxr; a null input pointer would end the stream, which
    // this converter never does.
    while (consumed < inputFrames) {
        if (produced == room) {
            // Grows by 64 frames or more, so a small hint does not cause a resize for every frame.
            // With a hint of 0 the room goes 1, 65, 129.
            room += std::max<std::size_t>(outputCapacityHint, 64);
            output.resize(start + room * channels);
        }
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        // Both pointers are computed anew on each pass, because the resize above may have moved
        // the vector's storage.
        soxr_error_t error = soxr_process(m_handle->soxr, input.data() + consumed * channels, inputFrames - consumed,
            &inputDone, output.data() + start + produced * channels, room - produced, &outputDone);
        if (error) {
            // Keeps the frames from earlier passes and drops the unused room, so the caller's
            // vector holds only real samples even when this throws.
            output.resize(start + produced * channels);
            throw SampleRateConverterError(error);
        }
        consumed += inputDone;
        produced += outputDone;
        if (inputDone == 0 && outputDone == 0 && produced < room) {
            // soxr took nothing and gave nothing although there is room: nothing more will come.
            break;
        }
    }
    output.resize(start + produced * channels);
    return produced;
}

} // namespace orvek::platform
