#pragma once

// The dictation runner's capture seam on the real microphone capture.
//
// - DictationRunnerAudioCaptureService: the runner's capture service on an AudioCaptureService.
//   Every operation enters the service's actor; a started AudioCapture is handed out wrapped in a
//   DictationRunnerAudioCapture, and adoption unwraps it again, so the service still decides by
//   the capture's identity. A capture the service did not make is never adopted: it is stopped
//   (route not awaited) and the answer is false, as for any capture that is no longer pending.
// - DictationRunnerAudioCapture: one started AudioCapture as the runner uses it; every awaitable
//   operation enters the capture's actor, failCloseInputPublicationForStop() and
//   latestTapObservation() touch only the capture's atomics.
//
// Both may be used from any executor; each keeps its actor alive while a call runs.

#include "DictationCore/Capture/AudioCapture.h"
#include "DictationCore/Capture/AudioCaptureService.h"
#include "DictationCore/Runner/DictationRunnerCapture.h"

#include <memory>

namespace orvek {

class DictationRunnerAudioCapture final : public DictationRunnerCapture {
public:
    explicit DictationRunnerAudioCapture(std::shared_ptr<AudioCapture> capture);

    platform::Awaitable<void> prepareInputUnmuteBeforeStartCue() override;
    platform::Awaitable<void> unmuteAndVerify(std::optional<std::uint64_t> afterHostTime) override;
    platform::Awaitable<bool> switchInputDevice(std::string uid, SetSystemDefault setSystemDefault) override;
    void failCloseInputPublicationForStop() override;
    platform::Awaitable<void> muteInputForStop() override;
    platform::Awaitable<bool> sealSampleStreamForStop() override;
    platform::Awaitable<AudioCaptureStopReport> stopAndWaitForRoute(bool waitForRoute) override;
    [[nodiscard]] CaptureTapObservation latestTapObservation() const override;

    [[nodiscard]] const std::shared_ptr<AudioCapture>& audioCapture() const { return m_capture; }

private:
    const std::shared_ptr<AudioCapture> m_capture;
};

class DictationRunnerAudioCaptureService final : public DictationRunnerCaptureService {
public:
    explicit DictationRunnerAudioCaptureService(std::shared_ptr<AudioCaptureService> service);
    // A new capture service on the process's audio hardware, input units, clock and microphone
    // permission, as the facade was configured (DictationAPI::configure()). Throws
    // std::logic_error when the facade has no hardware or input units yet.
    [[nodiscard]] static std::shared_ptr<DictationRunnerAudioCaptureService> live(
        const AudioCaptureConfiguration& configuration);

    platform::Awaitable<DictationStartedCapture> startCapture(std::optional<std::string> traceID,
        std::optional<std::filesystem::path> startCueURL, std::optional<std::filesystem::path> endCueURL,
        OnOutputRouteChange onOutputRouteChange, BeforeInitialRouteSettle beforeInitialRouteSettle,
        BeforeRuntimeInputUnmute beforeRuntimeInputUnmute) override;
    platform::Awaitable<bool> adoptStartedCapture(std::shared_ptr<DictationRunnerCapture> capture) override;
    platform::Awaitable<bool> closePendingStartCaptureForGracefulStop() override;
    platform::Awaitable<bool> closePendingStartCaptureForEmergency() override;

    [[nodiscard]] const std::shared_ptr<AudioCaptureService>& service() const { return m_service; }

private:
    const std::shared_ptr<AudioCaptureService> m_service;
};

} // namespace orvek
