/*
 * Turns a stream of audio chunks into speech start and end events. For each chunk the model gives
 * a probability, and segment() applies two thresholds and a minimum silence to it. The detector
 * keeps no stream position itself: the state travels in and out by value, so callers must pass
 * each result's state to the next chunk, in order.
 */
#include "Platform/Speech/VoiceActivityDetector.h"

#include "Platform/Async/Asio.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace orvek::platform {

VoiceActivityDetector::VoiceActivityDetector(VADDetectorConfig config, std::shared_ptr<VoiceActivityModel> model)
    : m_config(config)
    , m_model(std::move(model))
{
}

VADStreamState VoiceActivityDetector::makeStreamState() const
{
    VADStreamState state;
    state.modelState = m_model->makeState();
    return state;
}

Awaitable<VADStreamResult> VoiceActivityDetector::processStreamingChunk(
    std::vector<float> samples, VADStreamState state, VADSegmentationConfig segmentation)
{
    // Read before the samples are moved into the model call, which may leave the vector empty.
    auto frameSamples = static_cast<std::int64_t>(samples.size());
    auto output = co_await m_model->probability(std::move(samples), state.modelState);
    state.modelState = std::move(output.state);
    co_return segment(std::move(state), output.probability, frameSamples, m_config, segmentation);
}

// An explicit offset threshold replaces the configured threshold entirely: offset 0.5 with margin
// 0.2 gives an onset of 0.7, capped at 1.
float VoiceActivityDetector::onsetThreshold(const VADDetectorConfig& config, const VADSegmentationConfig& segmentation)
{
    if (segmentation.offsetThreshold)
        return std::min(*segmentation.offsetThreshold + segmentation.offsetThresholdMargin, 1.0f);
    return config.threshold;
}

float VoiceActivityDetector::offsetThreshold(const VADDetectorConfig& config, const VADSegmentationConfig& segmentation)
{
    if (segmentation.offsetThreshold)
        return *segmentation.offsetThreshold;
    // The floor keeps the offset above zero; at zero no probability could fall below it and speech
    // would never end. Threshold 0.1 with margin 0.15 gives 0.01.
    return std::max(onsetThreshold(config, segmentation) - segmentation.offsetThresholdMargin, 0.01f);
}

// A probability from offset up to onset changes only the position, so a pending end survives it.
// Silence is measured from the end of the first low frame: with 400-sample frames and a minimum of
// 1000, low frames ending at 400, 800, 1200 and 1600 end the speech at the fourth, and the event's
// position is 400 plus padding.
VADStreamResult VoiceActivityDetector::segment(VADStreamState state, float probability, std::int64_t frameSamples,
    const VADDetectorConfig& config, const VADSegmentationConfig& segmentation)
{
    const float onset = onsetThreshold(config, segmentation);
    const float offset = offsetThreshold(config, segmentation);
    const auto minSilenceSamples = static_cast<std::int64_t>(std::llround(segmentation.minSilenceDuration * sampleRate));
    const auto paddingSamples = static_cast<std::int64_t>(std::llround(segmentation.speechPadding * sampleRate));

    const std::int64_t frameStart = state.processedSamples;
    state.processedSamples += frameSamples;

    VADStreamResult result;
    result.probability = probability;
    if (probability >= onset) {
        // A frame at or above the onset cancels a pending end, so a short pause does not split the
        // speech.
        state.pendingEnd.reset();
        if (!state.triggered) {
            state.triggered = true;
            // Padding moves the start back, but not before the stream's first sample.
            result.event = VADStreamEvent { VADStreamEvent::Kind::speechStart, std::max<std::int64_t>(frameStart - paddingSamples, 0) };
        }
    } else if (state.triggered && probability < offset) {
        if (!state.pendingEnd)
            state.pendingEnd = state.processedSamples;
        if (state.processedSamples - *state.pendingEnd >= minSilenceSamples) {
            // With padding longer than the silence waited for, this position can lie beyond the
            // samples processed so far.
            result.event = VADStreamEvent { VADStreamEvent::Kind::speechEnd, *state.pendingEnd + paddingSamples };
            state.triggered = false;
            state.pendingEnd.reset();
        }
    }
    result.state = std::move(state);
    return result;
}

namespace {

std::mutex processEngineMutex;
std::shared_ptr<VoiceActivityDetectorEngine> processEngine;

} // namespace

std::shared_ptr<VoiceActivityDetectorEngine> processVoiceActivityDetectorEngine()
{
    std::lock_guard lock(processEngineMutex);
    return processEngine;
}

void setProcessVoiceActivityDetectorEngine(std::shared_ptr<VoiceActivityDetectorEngine> engine)
{
    std::lock_guard lock(processEngineMutex);
    processEngine = std::move(engine);
}

} // namespace orvek::platform
