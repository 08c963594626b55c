/*
 * Turns each tap buffer into a packet of gain-ramped mono samples, or into nothing when the gate
 * is closed, the buffer lies before the publication boundary or no slot can be had. process()
 * reads the gate word once, ramps from the stored gain toward that word's target while copying
 * into a pool slot, and stores the end gain for the next buffer. Gate transitions change the word
 * from another thread, so its generation is compared again before the result counts. Whoever
 * receives a packet must release its slot.
 */
#include "DictationCore/Capture/CaptureTapControl.h"

#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioEngine/HostTime.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace orvek {

using namespace platform;

namespace {

constexpr std::uint64_t mutedBit = 1;

// Clears the muted bit, advances the generation by one and sets the new target. From 1 (generation
// 0, muted), opening gives 2 (generation 1, open), and muting again gives 5 (generation 2, muted).
std::uint64_t transitioned(std::uint64_t word, bool muted)
{
    return (word & ~mutedBit) + 2 + (muted ? 1 : 0);
}

// The gain after `frames` frames of a ramp from `start` toward `target` by 1 / divisor per frame.
float gainAfter(float start, float target, std::int64_t frames, std::int64_t divisor)
{
    const float step = static_cast<float>(frames) / static_cast<float>(divisor);
    if (start < target)
        return std::min(start + step, target);
    if (start > target)
        return std::max(start - step, target);
    return start;
}

} // namespace

CaptureTapControl::CaptureTapControl(
    double gainRampDurationSeconds, std::shared_ptr<CaptureSamplePool> samplePool, std::shared_ptr<const Clock> clock)
    : m_gainRampDurationSeconds(gainRampDurationSeconds)
    , m_samplePool(std::move(samplePool))
    , m_clock(std::move(clock))
{
}

CaptureTapResult CaptureTapControl::process(const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) noexcept
{
    const std::int64_t frameLength = buffer.frameLength();
    if (frameLength == 0)
        return {};
    const AudioFormat& format = buffer.format();
    float* const* channels = buffer.floatChannelData();
    if (format.channelCount() == 0 || format.commonFormat() != AudioCommonFormat::pcmFormatFloat32 || !channels) {
        countDropped();
        return {};
    }
    timestampedInput.store(hostTime.has_value(), std::memory_order_relaxed);
    // Counted before the boundary and gate checks, so input shows up here even while nothing is
    // published.
    rawSequence.fetch_add(1, std::memory_order_relaxed);

    // Frames captured before the publication boundary are never published.
    const double sampleRate = format.sampleRate();
    std::int64_t skip = 0;
    const std::uint64_t boundary = publicationBoundaryHostTime.load(std::memory_order_acquire);
    if (boundary != 0) {
        // Without a host time the buffer cannot be placed relative to the boundary, so it is
        // withheld whole and not counted as dropped.
        if (!hostTime)
            return {};
        if (*hostTime < boundary) {
            const double frames = secondsForHostTime(boundary - *hostTime) * sampleRate;
            // Stepping down by one representable value before rounding up absorbs a tiny excess in
            // the product: just above 480 still skips 480 frames, not 481.
            const double rounded = std::ceil(std::nextafter(frames, -std::numeric_limits<double>::infinity()));
            skip = rounded <= 0 ? 0 : rounded >= static_cast<double>(frameLength) ? frameLength : static_cast<std::int64_t>(rounded);
        }
    }
    const std::int64_t n = frameLength - skip;
    if (n <= 0)
        return {};

    // Target gain, generation and packet flags all come from this one load, so they describe the
    // same gate state even if a transition follows.
    const std::uint64_t word = gateState.load(std::memory_order_acquire);
    const float target = (word & mutedBit) != 0 ? 0.0f : 1.0f;
    const std::uint64_t gateGeneration = generation(word);
    const auto rampLength = static_cast<std::int64_t>(std::max(sampleRate, 1.0) * m_gainRampDurationSeconds);
    // At least 1, which avoids a division by zero and lets a ramp shorter than one frame reach its
    // target on the first frame.
    const std::int64_t divisor = rampLength > 1 ? rampLength : 1;
    const float startGain = std::bit_cast<float>(gainBits.load(std::memory_order_relaxed));
    const float endGain = gainAfter(startGain, target, n, divisor);

    // A closed gate: nothing to publish, and not a loss.
    if (startGain <= 0 && endGain <= 0) {
        static_cast<void>(publishAppliedGainIfCurrent(endGain, gateGeneration));
        return {};
    }
    CaptureSamplePool& pool = *m_samplePool;
    const auto claim = pool.sampleCapacity() < n ? std::nullopt : pool.claim();
    if (!claim) {
        // The gain advances although the samples are lost, so the ramp keeps pace with the input
        // and the next buffer does not repeat this part.
        static_cast<void>(publishAppliedGainIfCurrent(endGain, gateGeneration));
        countDropped();
        return {};
    }
    const CaptureSamplePool::Token token { claim->index, claim->generation, n };

    // Channel 0 only: interleaved buffers step over the other channels.
    const float* source = channels[0];
    const std::int64_t stride = buffer.stride();
    float* destination = pool.slot(claim->index).samples;
    double sumOfSquares = 0;
    float peak = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        // Counting from j + 1 makes the last sample use exactly endGain. From 0 toward 1 with a
        // divisor of 4, the first four frames get 0.25, 0.5, 0.75 and 1.
        const float sample = gainAfter(startGain, target, j + 1, divisor) * source[stride * (skip + j)];
        destination[j] = sample;
        sumOfSquares += static_cast<double>(sample) * sample;
        peak = std::max(peak, std::fabs(sample));
    }
    const double rms = std::sqrt(std::max(sumOfSquares / static_cast<double>(n), 0.0));

    // The gate moved during the copy, so these samples follow an outdated target; the slot goes
    // back at once.
    if (!publishAppliedGainIfCurrent(endGain, gateGeneration)) {
        pool.release(token);
        countDropped();
        return {};
    }
    peakBits.store(std::bit_cast<std::uint32_t>(peak), std::memory_order_relaxed);

    CaptureTapPacket packet;
    packet.sampleRate = sampleRate;
    packet.channelCount = 1;
    packet.frameCount = n;
    packet.normalizedRMS = normalizedRMSLevel(rms);
    packet.captureInstant = m_clock->now(ClockKind::continuous);
    packet.sampleToken = token;
    packet.gateGeneration = gateGeneration;
    packet.gateFlags = word & mutedBit;
    packet.endGain = endGain;
    // The time of the first published frame, not of the buffer: 480 skipped frames at 48,000 Hz
    // add 0.01 s.
    if (hostTime)
        packet.sourceStartTime = secondsForHostTime(*hostTime) + static_cast<double>(skip) / sampleRate;
    return { packet };
}

void CaptureTapControl::release(const CaptureTapPacket& packet) noexcept
{
    m_samplePool->release(packet.sampleToken);
}

bool CaptureTapControl::publishAppliedGainIfCurrent(float gain, std::uint64_t gateGeneration) noexcept
{
    if (currentGateGeneration() != gateGeneration)
        return false;
    gainBits.store(std::bit_cast<std::uint32_t>(gain), std::memory_order_release);
    // Looks again because a transition may fall between the first check and the store, which would
    // leave the old ramp's gain behind.
    if (currentGateGeneration() == gateGeneration)
        return true;
    gainBits.store(std::bit_cast<std::uint32_t>(0.0f), std::memory_order_release);
    return false;
}

void CaptureTapControl::resetForFreshGraph(bool muted)
{
    std::uint64_t word = gateState.load();
    // A failed exchange reloads `word`, so each retry builds on the latest generation.
    while (!gateState.compare_exchange_weak(word, transitioned(word, muted))) { }
    gainBits.store(std::bit_cast<std::uint32_t>(muted ? 0.0f : 1.0f));
    lastDeliveredFullyUnmutedGeneration.store(0);
}

void CaptureTapControl::transitionGate(bool muted)
{
    std::uint64_t word = gateState.load();
    // Tested again after each failed exchange: if another transition has already reached the
    // target, the loop ends without using up a generation.
    while (((word & mutedBit) != 0) != muted) {
        if (gateState.compare_exchange_weak(word, transitioned(word, muted)))
            return;
    }
}

bool CaptureTapControl::openGate(std::uint64_t preparedWord)
{
    std::uint64_t expected = preparedWord;
    // The strong form does not fail spuriously, so false means that the word really changed since
    // it was prepared. A prepared 5 becomes 6: generation 3, open.
    return gateState.compare_exchange_strong(expected, transitioned(preparedWord, false));
}

CaptureTapObservation CaptureTapControl::latestObservation() const
{
    // The values are loaded one after another, so together they are not a snapshot of a single
    // instant.
    return { callbackInvocationSequence.load(std::memory_order_acquire), rawSequence.load(std::memory_order_acquire),
        forwardedSequence.load(std::memory_order_acquire), droppedBufferCount.load(std::memory_order_acquire),
        std::bit_cast<float>(peakBits.load(std::memory_order_acquire)) };
}

} // namespace orvek
