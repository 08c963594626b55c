// The three waits of the capture for audio-thread progress: each polls the tap control's counters
// every 20 ms on the continuous clock against a deadline taken once at its start. None throws and
// none changes the capture; only the raw-buffer wait reports when it fails.

#include "DictationCore/Capture/AudioCapture.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Text/DoubleDescription.h"

#include <string>

namespace orvek {

namespace {

// A duration as people read it: "2.0 seconds", "0.16 seconds".
std::string readableDuration(std::chrono::nanoseconds duration)
{
    return platform::doubleDescription(std::chrono::duration<double>(duration).count()) + " seconds";
}

} // namespace

platform::Awaitable<bool> AudioCapture::waitForRawBuffer(std::uint64_t after, std::chrono::nanoseconds timeout)
{
    assertIsolated();
    const auto callbackSequenceBefore = m_tapControl->callbackInvocationSequence.load(std::memory_order_acquire);
    const auto deadline = now() + timeout;
    std::string reason;
    for (;;) {
        // The deadline is tested before the counter: a buffer after the deadline does not count.
        if (now() >= deadline) {
            reason = "timeout";
            break;
        }
        if (m_tapControl->rawSequence.load(std::memory_order_acquire) > after)
            co_return true;
        if (!engineRunning()) {
            reason = "engine_stopped";
            break;
        }
        if (!co_await platform::sleepUnlessCancelled(m_environment.clock, platform::ClockKind::continuous, pollInterval)) {
            reason = "wait_cancelled";
            break;
        }
    }
    const auto observation = m_tapControl->latestObservation();
    const bool interrupted = m_stopIntentRequested || platform::isTaskCancelled();
    const bool callbacksArrived = callbackSequenceBefore < observation.callbackInvocationSequence;
    emitAudioDiagnostic(interrupted ? "info" : "error",
        interrupted ? "capture_raw_buffer_wait_interrupted" : "capture_raw_buffer_wait_failed",
        { { "reason", reason }, { "timeout", readableDuration(timeout) }, { "engineRunning", diagnosticFlag(engineRunning()) },
            { "callbackSequenceBefore", std::to_string(callbackSequenceBefore) },
            { "callbackSequenceAfter", std::to_string(observation.callbackInvocationSequence) },
            { "callbackInvokedDuringWait", diagnosticFlag(callbacksArrived) },
            { "rawSequenceBefore", std::to_string(after) },
            { "rawSequenceAfter", std::to_string(observation.rawSequence) },
            { "callbackRejectedBeforeRawValidation", diagnosticFlag(callbacksArrived && after >= observation.rawSequence) } });
    co_return false;
}

platform::Awaitable<bool> AudioCapture::waitForDeliveredFullyUnmutedBuffer(
    std::uint64_t after, std::uint64_t gateGeneration, std::chrono::nanoseconds timeout)
{
    assertIsolated();
    const auto deadline = now() + timeout;
    for (;;) {
        if (now() >= deadline)
            co_return false;
        if (m_tapControl->forwardedSequence.load(std::memory_order_acquire) > after
            && m_tapControl->lastDeliveredFullyUnmutedGeneration.load(std::memory_order_acquire) == gateGeneration)
            co_return true;
        if (!engineRunning())
            co_return false;
        if (!co_await platform::sleepUnlessCancelled(m_environment.clock, platform::ClockKind::continuous, pollInterval))
            co_return false;
    }
}

platform::Awaitable<bool> AudioCapture::waitForGateToMute(std::chrono::nanoseconds timeout)
{
    assertIsolated();
    const auto deadline = now() + timeout;
    for (;;) {
        if (now() >= deadline)
            co_return gateClosedAndSilent();
        if (gateClosedAndSilent())
            co_return true;
        // A stopped unit delivers no sound.
        if (!engineRunning())
            co_return true;
        if (!co_await platform::sleepUnlessCancelled(m_environment.clock, platform::ClockKind::continuous, pollInterval))
            co_return gateClosedAndSilent();
    }
}

} // namespace orvek
