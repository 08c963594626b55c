#pragma once

// The microphone capture as the dictation runner uses it: the runner's one seam to the capture
// subsystem, holding exactly the operations the runner calls.
//
// - DictationRunnerCaptureService: the capture service a runner builds for itself (through its
//   environment's factory). The microphone capture service implements it; runner tests implement
//   it with a scripted capture to produce on demand the faults the real capture cannot (a thrown
//   mute, a refused seal, a dropped block, a refused unmute, a fatal failure).
// - DictationRunnerCapture: one started capture attempt that the service handed out.
//
// Every awaitable member may be awaited from any executor: an implementation enters its own actor
// and resumes the caller on the caller's executor. failCloseInputPublicationForStop() and
// latestTapObservation() are synchronous and may be called from any thread.
//
// Host time: the `afterHostTime` of unmuteAndVerify() is a reading of the uptime clock in
// nanoseconds, the clock of the captured blocks' sourceStartTime.

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "DictationCore/Capture/AudioCaptureReports.h"
#include "DictationCore/Capture/CaptureTapPacket.h"
#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "Platform/Async/AsyncStream.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

class DictationRunnerCapture {
public:
    // Makes a device UID the system default input; true on success.
    using SetSystemDefault = std::function<platform::Awaitable<bool>(std::string uid)>;

    virtual ~DictationRunnerCapture() = default;

    // Records the generations against which the unmute after the start cue is later proved
    // current. Throws AudioCaptureError.
    virtual platform::Awaitable<void> prepareInputUnmuteBeforeStartCue() = 0;
    // Opens the input gate and returns once a fully unmuted block captured after `afterHostTime`
    // was delivered. Throws AudioCaptureError when that cannot be proved.
    virtual platform::Awaitable<void> unmuteAndVerify(std::optional<std::uint64_t> afterHostTime) = 0;
    // True when the capture records from the device with `uid` (already, or after moving to it).
    virtual platform::Awaitable<bool> switchInputDevice(std::string uid, SetSystemDefault setSystemDefault) = 0;
    // No further block is published and the gate closes. Any thread; never fails.
    virtual void failCloseInputPublicationForStop() = 0;
    // Mutes the input and proves the mute within the capture's bound. Throws AudioCaptureError.
    virtual platform::Awaitable<void> muteInputForStop() = 0;
    // Finishes the sample stream once the input is provably closed; false when refused.
    virtual platform::Awaitable<bool> sealSampleStreamForStop() = 0;
    // Stops the physical input (optionally waiting for a stable route); never throws.
    virtual platform::Awaitable<AudioCaptureStopReport> stopAndWaitForRoute(bool waitForRoute) = 0;
    // The tap's counters; the runner reads the forwarded sequence and the dropped-block count.
    // Any thread.
    [[nodiscard]] virtual CaptureTapObservation latestTapObservation() const = 0;
};

// What a successful start hands over. Not an aggregate: coroutines return it (see the compiler
// pitfall in Platform/Async/Forward.h).
struct DictationStartedCapture {
    DictationStartedCapture(std::shared_ptr<DictationRunnerCapture> capture,
        platform::AsyncStream<CapturedAudioSamples> samples,
        platform::AsyncStream<AudioCaptureFatalFailure> failures, AudioCaptureReadinessReport readiness)
        : capture(std::move(capture))
        , samples(std::move(samples))
        , failures(std::move(failures))
        , readiness(std::move(readiness))
    {
    }

    std::shared_ptr<DictationRunnerCapture> capture;
    // Ends when the capture's stream is sealed at stop.
    platform::AsyncStream<CapturedAudioSamples> samples;
    platform::AsyncStream<AudioCaptureFatalFailure> failures;
    AudioCaptureReadinessReport readiness;
};

class DictationRunnerCaptureService {
public:
    // Called with each new output route and the continuous-clock instant it was detected.
    using OnOutputRouteChange = std::function<platform::Awaitable<void>(AudioRouteSnapshot, std::chrono::nanoseconds)>;
    // Awaited by the capture before it waits for the initial route to settle.
    using BeforeInitialRouteSettle = std::function<platform::Awaitable<void>()>;
    // Awaited before the capture opens its input gate; false fails the unmute.
    using BeforeRuntimeInputUnmute = std::function<platform::Awaitable<bool>()>;

    virtual ~DictationRunnerCaptureService() = default;

    // Starts the microphone muted (several attempts) and keeps the started capture as the pending
    // start capture. Throws AudioCaptureError when no attempt succeeds or an emergency start
    // cancellation stopped it.
    virtual platform::Awaitable<DictationStartedCapture> startCapture(std::optional<std::string> traceID,
        std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
        OnOutputRouteChange onOutputRouteChange, BeforeInitialRouteSettle beforeInitialRouteSettle,
        BeforeRuntimeInputUnmute beforeRuntimeInputUnmute) = 0;
    // True when the capture is the pending one and no emergency cancellation was asked; otherwise
    // the service has stopped that capture and answers false.
    virtual platform::Awaitable<bool> adoptStartedCapture(std::shared_ptr<DictationRunnerCapture> capture) = 0;
    // Marks the start cancelled and stops a capture still pending its start (route not awaited).
    virtual platform::Awaitable<bool> closePendingStartCaptureForGracefulStop() = 0;
    // Refuses every later start and stops a started capture not yet handed over.
    virtual platform::Awaitable<bool> closePendingStartCaptureForEmergency() = 0;
};

} // namespace orvek
