// The capture spool pump: the task that moves every captured block, from the muted start on, into
// the session's spool while the recognition services may still be loading. On the way it hands
// each block to the owner first, calibrates the speaking threshold from the first 30 blocks,
// marks the first block louder than the speech level as speech (which stops the no-speech timer)
// and reports each block's level. When the sample stream ends or the pump fails it closes the
// spool's producer side and tells the runner.

#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/AudioCaptureError.h"
#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "Platform/Async/Cancellation.h"

#include <algorithm>
#include <tuple>

namespace orvek {

using platform::Awaitable;
using platform::Task;

namespace {

// Blocks that set the speaking threshold: mean level + margin, at most the default.
constexpr std::size_t calibrationBlockCount = 30;
constexpr float calibrationMargin = 0.1f;
constexpr float maximumSpeakingThreshold = 0.35f;
// A block level above this (strictly) is speech.
constexpr float speechLevel = 0.02f;

Awaitable<void> finishProducing(std::shared_ptr<DictationCapturedAudioSpool> spool)
{
    co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return s.finishProducing(); });
}

// (records, accepted bytes, stored terminal failure) in one hop.
using SpoolTally = std::tuple<std::size_t, std::uint64_t, std::optional<DictationCapturedAudioSpoolError>>;

Awaitable<SpoolTally> tally(DictationCapturedAudioSpool& spool)
{
    co_return SpoolTally { spool.recordCount(), spool.acceptedBytes(), spool.storedTerminalFailure() };
}

} // namespace

Task<void> DictationRunner::startCaptureSpoolPump(platform::AsyncStream<CapturedAudioSamples> samples,
    std::shared_ptr<DictationCapturedAudioSpool> spool, std::weak_ptr<DictationRunner> runner)
{
    auto stream = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(std::move(samples));
    return Task<void>::detached([stream, spool, runner]() -> Awaitable<void> {
        co_await runCaptureSpoolPump(stream, spool, runner);
    });
}

Awaitable<void> DictationRunner::runCaptureSpoolPump(std::shared_ptr<platform::AsyncStream<CapturedAudioSamples>> samples,
    std::shared_ptr<DictationCapturedAudioSpool> spool, std::weak_ptr<DictationRunner> weak)
{
    bool calibrated = false;
    std::vector<float> levels;
    levels.reserve(calibrationBlockCount);
    std::exception_ptr failure;
    for (;;) {
        // A cancellation that ends this wait counts as the end of the stream.
        auto next = co_await samples->next();
        if (!next)
            break;
        if (platform::isTaskCancelled()) {
            co_await finishProducing(spool);
            co_return;
        }
        auto block = std::move(*next);
        float level = 0;
        try {
            // The owner first, on this task. onCapturedAudio is configuration, never written after
            // construction, so it may be read off the runner's strand; the copy keeps the callback
            // alive without keeping the runner alive while it runs.
            OnCapturedAudio onCapturedAudio;
            if (auto runner = weak.lock())
                onCapturedAudio = runner->m_onCapturedAudio;
            if (onCapturedAudio)
                block = co_await onCapturedAudio(std::move(block));
            // Spooled even when the runner is gone. The samples move into the spool: the pump
            // keeps only the block's level.
            level = block.normalizedRMS;
            auto append = [&block](DictationCapturedAudioSpool& s) { return s.append(std::move(block)); };
            co_await platform::enter(spool, append);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || weak.expired())
            break;
        std::optional<float> threshold;
        if (!calibrated) {
            levels.push_back(level);
            if (levels.size() == calibrationBlockCount) {
                float sum = 0;
                for (float calibrationLevel : levels)
                    sum += calibrationLevel;
                threshold = std::min(sum / static_cast<float>(levels.size()) + calibrationMargin, maximumSpeakingThreshold);
                calibrated = true;
            }
        }
        auto spooled = [level, threshold](DictationRunner& r) -> Awaitable<void> {
            r.captureSpoolPumpDidSpool(level, threshold);
            co_return;
        };
        const auto delivered = co_await withRunner<void>(weak, spooled);
        if (!delivered)
            break;
    }

    // Exactly once, whichever way the pump ends: a replay drains what was spooled and ends.
    co_await finishProducing(spool);
    if (!failure) {
        co_await withRunner<void>(weak, [](DictationRunner& r) { return r.captureSpoolPumpDidFinish(); });
        co_return;
    }
    if (platform::isTaskCancelled())
        co_return;
    auto fail = [message = describeError(failure, "unknown error")](DictationRunner& r) -> Awaitable<void> {
        r.captureSpoolPumpDidFail(message);
        co_return;
    };
    co_await withRunner<void>(weak, fail);
}

void DictationRunner::captureSpoolPumpDidSpool(float level, std::optional<float> calibratedThreshold)
{
    assertIsolated();
    if (calibratedThreshold)
        m_speakingThreshold = *calibratedThreshold;
    if (!m_hasDetectedSpeech && level > speechLevel) {
        m_hasDetectedSpeech = true;
        if (m_silenceTask)
            m_silenceTask->cancel();
        m_silenceTask.reset();
    }
    if (m_onRms)
        m_onRms(level, m_speakingThreshold);
}

Awaitable<void> DictationRunner::captureSpoolPumpDidFinish()
{
    assertIsolated();
    auto spool = m_capturedAudioSpool;
    if (!spool)
        co_return;
    auto [records, bytes, terminalFailure] = co_await platform::enter(spool, [](DictationCapturedAudioSpool& s) { return tally(s); });
    const std::string failureText = terminalFailure ? terminalFailure->what() : "none";
    emitAudioDiagnostic(terminalFailure ? "fault" : "info", "capture_spool_pump_finished",
        { { "sampleCount", std::to_string(records) }, { "byteCount", std::to_string(bytes) }, { "terminalFailure", failureText } });
    if (terminalFailure)
        captureSpoolPumpDidFail(failureText);
}

void DictationRunner::captureSpoolPumpDidFail(const std::string& message)
{
    assertIsolated();
    // The session's pipeline is already being discarded.
    if (m_discardDeferredPipeline)
        return;
    m_captureDataLossDetected = true;
    m_pipelineActivationError = message;
    emitAudioDiagnostic("fault", "capture_spool_failed", { { "error", message } });
    // Before the commit the failure is only recorded: the start's commit guard refuses to commit.
    if (!m_isRunning || m_isStopping)
        return;
    // In a task of its own: the pump never waits for the teardown that cancels it.
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    Task<void>::detached([weak, message]() -> Awaitable<void> {
        auto fail = [message](DictationRunner& r) { return r.failDeferredPipelineWhileRecording(message); };
        co_await withRunner<void>(weak, fail);
    });
}

} // namespace orvek
