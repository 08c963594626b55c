/*
 * Adapts the concrete microphone capture and its service to the interfaces the dictation runner
 * calls. Each adapter holds a shared pointer to the object it wraps and keeps no other state, so
 * the pending start and its cancellation are tracked in the wrapped service. Awaitable calls go
 * through platform::enter, while the two synchronous ones reach the capture directly. A start
 * wraps the concrete capture on its way out to the runner, and adoption unwraps it again before
 * the service sees it.
 */
#include "DictationCore/Runner/DictationRunnerLiveCapture.h"

#include "DictationCore/Facade/DictationAPI.h"
#include "Platform/Async/Enter.h"

#include <stdexcept>
#include <utility>

namespace orvek {

using platform::Awaitable;

DictationRunnerAudioCapture::DictationRunnerAudioCapture(std::shared_ptr<AudioCapture> capture)
    : m_capture(std::move(capture))
{
}

// Each awaitable below is the entered call itself, which keeps the capture alive; the member
// lambdas are called inside enter(), before it returns.

Awaitable<void> DictationRunnerAudioCapture::prepareInputUnmuteBeforeStartCue()
{
    return platform::enter(m_capture, [](AudioCapture& c) { return c.prepareInputUnmuteBeforeStartCue(); });
}

Awaitable<void> DictationRunnerAudioCapture::unmuteAndVerify(std::optional<std::uint64_t> afterHostTime)
{
    auto unmute = [afterHostTime](AudioCapture& c) { return c.unmuteAndVerify(afterHostTime); };
    return platform::enter(m_capture, unmute);
}

Awaitable<bool> DictationRunnerAudioCapture::switchInputDevice(std::string uid, SetSystemDefault setSystemDefault)
{
    // Capturing the parameters by reference works only because enter() calls the lambda before
    // this function returns and the parameters die. Both are moved onward, so the lambda may run
    // only once.
    auto switchInput = [&uid, &setSystemDefault](AudioCapture& c) {
        return c.switchInputDevice(std::move(uid), std::move(setSystemDefault));
    };
    return platform::enter(m_capture, switchInput);
}

void DictationRunnerAudioCapture::failCloseInputPublicationForStop()
{
    // Called without entering the actor, so the stop path need not wait for a turn there before
    // publication is closed.
    m_capture->failCloseInputPublicationForStop();
}

Awaitable<void> DictationRunnerAudioCapture::muteInputForStop()
{
    return platform::enter(m_capture, [](AudioCapture& c) { return c.muteInputForStop(); });
}

Awaitable<bool> DictationRunnerAudioCapture::sealSampleStreamForStop()
{
    // The capture's own seal is a plain call, so a coroutine lambda turns its result into the
    // awaitable that enter() passes back. Keep this lambda free of captures: its coroutine could
    // outlive the closure object that would hold them.
    return platform::enter(m_capture, [](AudioCapture& c) -> Awaitable<bool> { co_return c.sealSampleStreamForStop(); });
}

Awaitable<AudioCaptureStopReport> DictationRunnerAudioCapture::stopAndWaitForRoute(bool waitForRoute)
{
    auto stop = [waitForRoute](AudioCapture& c) { return c.stopAndWaitForRoute(waitForRoute); };
    return platform::enter(m_capture, stop);
}

CaptureTapObservation DictationRunnerAudioCapture::latestTapObservation() const
{
    return m_capture->tapControl().latestObservation();
}

DictationRunnerAudioCaptureService::DictationRunnerAudioCaptureService(std::shared_ptr<AudioCaptureService> service)
    : m_service(std::move(service))
{
}

std::shared_ptr<DictationRunnerAudioCaptureService> DictationRunnerAudioCaptureService::live(
    const AudioCaptureConfiguration& configuration)
{
    auto facade = DictationAPI::environment();
    // Fails before any service is built if either dependency is missing, so the error names the
    // missing configuration step instead of surfacing later during a start.
    if (!facade.audio.hardware || !facade.inputUnits)
        throw std::logic_error("the microphone capture was used before DictationAPI::configure() gave it the audio "
                               "hardware and input units");
    AudioCaptureService::Environment environment;
    environment.capture.hardware = facade.audio.hardware;
    environment.capture.inputUnits = facade.inputUnits;
    environment.capture.clock = facade.audio.clock;
    environment.microphoneState = facade.microphoneState;
    return std::make_shared<DictationRunnerAudioCaptureService>(
        AudioCaptureService::create(configuration, std::move(environment)));
}

namespace {

// A free coroutine that takes the service by value: its frame owns the service and the callbacks,
// so a start in progress does not depend on the adapter object that launched it.
Awaitable<DictationStartedCapture> startWrapped(std::shared_ptr<AudioCaptureService> service,
    std::optional<std::string> traceID, std::optional<std::filesystem::path> startCueURL,
    std::optional<std::filesystem::path> endCueURL, AudioCaptureService::OnOutputRouteChange onOutputRouteChange,
    AudioCapture::BeforeInitialRouteSettle beforeInitialRouteSettle,
    AudioCapture::BeforeRuntimeInputUnmute beforeRuntimeInputUnmute)
{
    auto start = [&](AudioCaptureService& s) {
        return s.startCapture(std::move(traceID), std::move(startCueURL), std::move(endCueURL),
            std::move(onOutputRouteChange), std::move(beforeInitialRouteSettle), std::move(beforeRuntimeInputUnmute));
    };
    // The result has to be awaited here rather than returned directly, because its type differs
    // from the runner's: the concrete capture gets wrapped and `buffers` becomes `samples`.
    auto started = co_await platform::enter(std::move(service), start);
    co_return DictationStartedCapture(std::make_shared<DictationRunnerAudioCapture>(std::move(started.capture)),
        std::move(started.buffers), std::move(started.failures), std::move(started.readiness));
}

// False must mean that the capture is no longer running, whichever branch answers. A null pointer
// fails the cast, skips the stop and yields false.
Awaitable<bool> adoptUnwrapped(std::shared_ptr<AudioCaptureService> service, std::shared_ptr<DictationRunnerCapture> capture)
{
    // The service knows only its own concrete captures, so the adapter has to be peeled off first.
    // The lambda then holds its own shared pointer to the capture, and lives in this frame until
    // the await ends.
    if (auto ours = std::dynamic_pointer_cast<DictationRunnerAudioCapture>(capture)) {
        auto adopt = [audio = ours->audioCapture()](AudioCaptureService& s) { return s.adoptStartedCapture(audio); };
        const bool adopted = co_await platform::enter(std::move(service), adopt);
        co_return adopted;
    }
    if (capture) {
        // A capture of another implementation cannot be the service's pending one, so it is
        // stopped here without waiting for the route. The report is dropped since the caller
        // receives only a bool.
        const auto report = co_await capture->stopAndWaitForRoute(false);
        static_cast<void>(report);
    }
    co_return false;
}

} // namespace

Awaitable<DictationStartedCapture> DictationRunnerAudioCaptureService::startCapture(std::optional<std::string> traceID,
    std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
    OnOutputRouteChange onOutputRouteChange, BeforeInitialRouteSettle beforeInitialRouteSettle,
    BeforeRuntimeInputUnmute beforeRuntimeInputUnmute)
{
    return startWrapped(m_service, std::move(traceID), std::move(startCueURL), std::move(endCueURL),
        std::move(onOutputRouteChange), std::move(beforeInitialRouteSettle), std::move(beforeRuntimeInputUnmute));
}

Awaitable<bool> DictationRunnerAudioCaptureService::adoptStartedCapture(std::shared_ptr<DictationRunnerCapture> capture)
{
    return adoptUnwrapped(m_service, std::move(capture));
}

Awaitable<bool> DictationRunnerAudioCaptureService::closePendingStartCaptureForGracefulStop()
{
    return platform::enter(m_service, [](AudioCaptureService& s) { return s.closePendingStartCaptureForGracefulStop(); });
}

Awaitable<bool> DictationRunnerAudioCaptureService::closePendingStartCaptureForEmergency()
{
    return platform::enter(m_service, [](AudioCaptureService& s) { return s.closePendingStartCaptureForEmergency(); });
}

} // namespace orvek
