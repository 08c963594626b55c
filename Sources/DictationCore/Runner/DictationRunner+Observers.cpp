// The runner's three watchers while a session records: speech from the voice-activity service,
// a fatal failure of the capture, and ten seconds without any speech.

#include "DictationCore/Runner/DictationRunner.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;

namespace {

// A coroutine around a plain call, because platform::enter is handed callables that return an
// awaitable.
Awaitable<platform::AsyncStream<VADEvent>> takeEventStream(VADService& service)
{
    co_return service.takeEventStream();
}

} // namespace

void DictationRunner::startVADEventObserver()
{
    assertIsolated();
    if (!m_vadLease)
        return;
    // The service is copied out of the lease so that the detached task holds it directly and does
    // not read m_vadLease outside the runner. The runner itself is held weakly, so a watcher
    // waiting for speech does not prolong its life: once the runner is gone, withRunner yields
    // nothing and the loop ends at the next event.
    auto service = m_vadLease->service;
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    m_vadEventTask = platform::Task<void>::detached([weak, service]() -> Awaitable<void> {
        auto events = co_await platform::enter(service, [](VADService& s) { return takeEventStream(s); });
        for (;;) {
            auto event = co_await events.next();
            if (!event)
                co_return;
            if (platform::isTaskCancelled())
                co_return;
            // Any event counts as speech; later ones change nothing.
            auto markSpeech = [](DictationRunner& r) -> Awaitable<void> {
                // The flag and the cancel work together: a timer whose sleep has already ended can
                // no longer be stopped in its sleep, but it tests the flag when it reaches the
                // runner.
                if (!r.m_hasDetectedSpeech) {
                    r.m_hasDetectedSpeech = true;
                    if (r.m_silenceTask)
                        r.m_silenceTask->cancel();
                    r.m_silenceTask.reset();
                }
                co_return;
            };
            auto ran = co_await withRunner<void>(weak, markSpeech);
            if (!ran)
                co_return;
        }
    });
}

void DictationRunner::startCaptureFailureObserver(platform::AsyncStream<AudioCaptureFatalFailure> failures)
{
    assertIsolated();
    if (m_captureFailureTask)
        m_captureFailureTask->cancel();
    auto stream = std::make_shared<platform::AsyncStream<AudioCaptureFatalFailure>>(std::move(failures));
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    m_captureFailureTask = platform::Task<void>::detached([weak, stream]() -> Awaitable<void> {
        // Only the first failure is read.
        auto failure = co_await stream->next();
        if (!failure || platform::isTaskCancelled())
            co_return;
        auto handle = [failure = *failure](DictationRunner& r) { return r.handleFatalCaptureFailure(failure); };
        co_await withRunner<void>(weak, handle);
    });
}

// Both result flags are set before the first wait, so a start that is about to commit is refused
// even while the teardown is still pending. The latch then picks a single owner for the teardown;
// a caller that loses leaves only the flags behind.
Awaitable<void> DictationRunner::handleFatalCaptureFailure(AudioCaptureFatalFailure failure)
{
    assertIsolated();
    m_fatalAudioFailureOccurred = true;
    m_captureStopResult = false;
    // Another fatal teardown already ends the session.
    bool owner = co_await platform::enter(m_fatalTeardownLatch, [](DictationFatalTeardownLatch& l) { return l.begin(); });
    if (!owner)
        co_return;
    m_logger.fault({ "[DictationRunner] ", [&] { return failure.message; } });
    m_isRunning = false;
    // The handle of the task running this very call: dropped, not cancelled.
    m_captureFailureTask.reset();
    co_await tearDownPipeline(false);
    if (m_onFatalAudioFailure)
        m_onFatalAudioFailure(failure.message);
    // Finished last, so that those waiting in cancelFailureObserverAndJoinFatalTeardown resume
    // only after the teardown and the owner's callback are both over.
    co_await platform::enter(m_fatalTeardownLatch, [](DictationFatalTeardownLatch& l) { return l.finish(); });
}

Awaitable<void> DictationRunner::cancelFailureObserverAndJoinFatalTeardown()
{
    assertIsolated();
    // The member is emptied before the wait, so an overlapping call does not join the same
    // observer twice. An empty member does not mean that no teardown is running, since
    // handleFatalCaptureFailure drops its own handle halfway; the latch wait below covers that
    // case.
    if (auto observer = std::exchange(m_captureFailureTask, std::nullopt)) {
        observer->cancel();
        try {
            co_await observer->value();
        } catch (...) {
            // Only its end matters.
        }
    }
    co_await platform::enter(m_fatalTeardownLatch, [](DictationFatalTeardownLatch& l) { return l.waitIfNeeded(); });
}

void DictationRunner::startMicSilenceTimer()
{
    assertIsolated();
    if (m_silenceTask)
        m_silenceTask->cancel();
    std::weak_ptr<DictationRunner> weak = weak_from_this();
    auto clock = m_environment.clock;
    m_silenceTask = platform::Task<void>::detached([weak, clock]() -> Awaitable<void> {
        bool slept = co_await platform::sleepUnlessCancelled(clock, ClockKind::continuous, noSpeechTimeout);
        if (!slept)
            co_return;
        // Tested again on the runner, because speech or a cancel may arrive between the end of the
        // sleep and this point.
        auto fire = [](DictationRunner& runner) -> Awaitable<void> {
            if (platform::isTaskCancelled() || runner.m_hasDetectedSpeech)
                co_return;
            if (runner.m_onNoSpeechDetected)
                runner.m_onNoSpeechDetected();
            runner.m_silenceTask.reset();
        };
        co_await withRunner<void>(weak, fire);
    });
}

} // namespace orvek
