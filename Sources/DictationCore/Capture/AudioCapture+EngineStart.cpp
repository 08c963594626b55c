// Opening the approved microphone: the approval of the default input, the lock to its UID, the
// binding proof, the wait for a stable hardware format, the tap with a client format equal to the
// hardware's, the start and the read-back after it.

#include "DictationCore/Capture/AudioCapture.h"

#include "DictationCore/Capture/CaptureTapBufferSizing.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"

#include <cmath>
#include <string>

namespace orvek {

namespace {

constexpr const char* cancelledByStop = "Configuration recovery cancelled by stop";

std::string deviceLabel(const AudioRouteDeviceSnapshot& device)
{
    return device.name + "#" + std::to_string(device.id);
}

// The part of a format that the readiness poll compares. The zeros are also what the timeout error
// reports if no reading was taken.
struct FormatReading {
    double sampleRate = 0;
    std::uint32_t channels = 0;
};

} // namespace

// Checks a snapshot in order: a default input exists, it is listed and alive, and its source is
// not rejected as a microphone. The first failure throws, with the operation text as prefix. The
// device is returned by value, so callers may pass a temporary snapshot, as they do here.
AudioRouteDeviceSnapshot AudioCapture::approvedDefaultInput(const AudioRouteSnapshot& route, std::string_view operation) const
{
    const std::string op(operation);
    if (!route.defaultInputDevice)
        throw AudioCaptureError::inputSourceRejected(op + ": no default input device");
    const auto& device = *route.defaultInputDevice;
    const bool listed = std::find(route.availableDeviceIDs.begin(), route.availableDeviceIDs.end(), device.id)
        != route.availableDeviceIDs.end();
    if (!listed || !device.isAlive)
        throw AudioCaptureError::inputSourceRejected(op + ": " + deviceLabel(device) + " is absent or not alive");
    if (auto reason = device.microphoneSourceRejectionReason())
        throw AudioCaptureError::inputSourceRejected(op + ": " + deviceLabel(device) + " UID=" + device.uid
            + " transport=" + device.transportDescription() + ": " + *reason);
    return device;
}

// Returns 0 both when the engine has no unit and when the property read fails. Callers therefore
// also test the expected ID against 0; otherwise a device with ID 0 would appear to match a failed
// read.
std::uint32_t AudioCapture::reportedCurrentDevice(const PhysicalMicrophoneEngine& engine) const
{
    if (!engine.unit())
        return 0;
    const auto read = platform::readUnitUInt32(
        *engine.unit(), platform::AudioUnitPropertyID::currentDevice, platform::AudioUnitScope::global, 0);
    return read.succeeded() ? read.value : 0;
}

// Rechecks a running capture without altering it: the default input must still be approved, carry
// the locked UID and be the device the engine's unit reports, and voice processing must be off.
// Any mismatch throws.
void AudioCapture::validateBoundInputSource(const AudioRouteSnapshot& route)
{
    const auto device = approvedDefaultInput(route, "validating active input");
    if (!m_boundInputUID || *m_boundInputUID != device.uid)
        throw AudioCaptureError::inputSourceRejected("active input " + device.name + " UID=" + device.uid
            + " does not match locked microphone UID " + m_boundInputUID.value_or("none"));
    const auto reported = reportedCurrentDevice(*m_audioEngine);
    if (device.id == 0 || device.id != reported)
        throw AudioCaptureError::inputDeviceBindingFailed(
            "HAL input is " + deviceLabel(device) + ", capture input reported device #" + std::to_string(reported));
    if (m_voiceProcessingEnabled)
        throw AudioCaptureError::physicalInputTopologyFailed(
            std::make_exception_ptr(AudioCaptureRuntimeError::voiceProcessingUnexpectedlyEnabled()));
}

// Each step relies on the one before it: the device is bound before its format is read, the format
// is stable before the tap is sized, and the tap is in place before the engine starts. Failures
// surface as exceptions, and once the start has been attempted they first go through
// cleanUpFailedCurrentEngineStart.
platform::Awaitable<void> AudioCapture::startCurrentEngine(bool muted)
{
    assertIsolated();
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);
    const auto device = approvedDefaultInput(m_routeMonitor->snapshot(), "starting input graph");
    // The first start takes the lock and later ones must find the same UID. The comparison uses
    // the UID because a numeric device ID can change when a device is reconnected. This method
    // does not release the lock when a later step fails, so another attempt is held to the same
    // microphone.
    if (m_boundInputUID && *m_boundInputUID != device.uid)
        throw AudioCaptureError::inputSourceRejected("input changed from locked UID " + *m_boundInputUID + " to "
            + device.name + " (" + device.uid + ")");
    if (!m_boundInputUID)
        m_boundInputUID = device.uid;

    // The local copy keeps this engine alive across the suspensions below and lets the binding
    // wait notice that m_audioEngine has been replaced.
    auto engine = m_audioEngine;
    try {
        engine->setDeviceID(device.id, m_traceID, m_sessionID);
    } catch (...) {
        throw AudioCaptureError::inputDeviceBindingFailed("setDeviceID failed for " + deviceLabel(device)
            + " UID=" + device.uid + ": " + describeError(std::current_exception()));
    }
    // A setDeviceID that returns normally is not taken as proof; the unit itself must report the
    // requested device before its formats are read.
    co_await waitForExactInputBinding(engine, device);

    m_voiceProcessingEnabled = false;
    // The gate is set before the tap exists, so the first buffer delivered already meets the
    // requested muted or open state.
    m_tapControl->transitionGate(muted);
    co_await waitForUsableEngineFormats(engine);
    // The format wait suspends without looking at the stop state itself, so a stop that arrived
    // meanwhile is caught here, before a tap is installed.
    if (stopOrCancellationSeen())
        throw AudioCaptureError::invalidState(cancelledByStop);

    // The wait returns no format, so it is read afresh and checked again. The negated comparison
    // also refuses a rate that is not a number.
    const auto hardware = m_audioEngine->format(platform::AudioUnitScope::input);
    if (!(hardware.sampleRate() > 0) || hardware.channelCount() == 0
        || hardware.commonFormat() != platform::AudioCommonFormat::pcmFormatFloat32)
        throw AudioCaptureError::inputFormatUnavailable(hardware.sampleRate(), hardware.channelCount());
    installTap(*m_audioEngine, hardware);

    const auto client = m_audioEngine->format(platform::AudioUnitScope::output);
    const bool ratesUsable = std::isfinite(hardware.sampleRate()) && hardware.sampleRate() > 0
        && std::isfinite(client.sampleRate()) && client.sampleRate() > 0;
    const auto processed = platform::AudioFormat::standard(client.sampleRate(), 1);
    // The tap's client side must deliver what the hardware produces, with no rate or channel
    // conversion between them: 48000 Hz against 48000 Hz with equal channel counts passes, 48000
    // against 44100 does not. A mono format at the client rate must also be constructible, since
    // it becomes the processed format.
    const bool aligned = ratesUsable && hardware.channelCount() > 0 && client.channelCount() > 0
        && std::abs(hardware.sampleRate() - client.sampleRate()) < 0.5
        && hardware.channelCount() == client.channelCount()
        && client.commonFormat() == platform::AudioCommonFormat::pcmFormatFloat32 && processed.has_value();
    if (!aligned) {
        emitAudioDiagnostic("error", "capture_input_tap_format_alignment_failed");
        // The engine has not been started yet, so removing the tap is enough and the full clean-up
        // is not needed.
        removeTapFromCurrentEngine();
        throw AudioCaptureError::inputFormatUnavailable(client.sampleRate(), client.channelCount());
    }
    m_activeProcessedInputFormat = processed;

    try {
        m_audioEngine->prepare();
        m_audioEngine->start();
    } catch (...) {
        // The exception is held before the clean-up runs, so the thrown error carries the original
        // cause.
        auto error = std::current_exception();
        cleanUpFailedCurrentEngineStart();
        throw AudioCaptureError::engineStartFailed(error);
    }

    // The device is read back because starting may leave the unit on another input. Only a
    // non-zero match counts as success; anything else tears the start down again.
    const auto reported = reportedCurrentDevice(*m_audioEngine);
    if (device.id != 0 && device.id == reported) {
        emitAudioDiagnostic("info", "capture_engine_started");
        co_return;
    }
    emitAudioDiagnostic("error", "capture_input_binding_failed");
    cleanUpFailedCurrentEngineStart();
    throw AudioCaptureError::inputDeviceBindingDrifted("capture input changed after start: expected #"
        + std::to_string(device.id) + ", reported #" + std::to_string(reported));
}

// The tap goes first and the engine stops next, so no new callbacks are expected while the drain
// is awaited. If one is still in flight after that wait, the engine is handed to the handoff,
// because the callback may still be using the graph.
void AudioCapture::cleanUpFailedCurrentEngineStart()
{
    removeTapFromCurrentEngine();
    m_activeProcessedInputFormat.reset();
    m_audioEngine->stop();
    if (!m_tapHandoff->waitForProducerDrain()) {
        m_tapHandoff->quarantineEngineUntilProducerDrains(m_audioEngine);
        m_logger.fault({ "[AudioCapture][", [&] { return m_traceID; },
            "] engine-start failure left a callback in flight; complete engine graph quarantined" });
    }
}

// Polls until the unit reports the requested device, and returns its ID. The default input is
// approved again on each pass, so a microphone that vanishes throws at once. A default that has
// moved to another device also fails without waiting for the deadline; only a unit that lags
// behind an unchanged default is given more time.
platform::Awaitable<std::uint32_t> AudioCapture::waitForExactInputBinding(
    std::shared_ptr<PhysicalMicrophoneEngine> inputNode, AudioRouteDeviceSnapshot requestedInput)
{
    assertIsolated();
    const auto entered = now();
    int passes = 0;
    for (;;) {
        // Both checks are repeated on each pass because a stop or an engine replacement can happen
        // during the sleep.
        if (stopOrCancellationSeen())
            throw AudioCaptureError::invalidState(cancelledByStop);
        if (m_audioEngine != inputNode)
            throw AudioCaptureError::invalidState("Input engine replaced while binding");
        const auto current = approvedDefaultInput(m_routeMonitor->snapshot(), "waiting for input binding");
        const auto reported = reportedCurrentDevice(*inputNode);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - entered);
        if (current.id == requestedInput.id && current.uid == requestedInput.uid) {
            // The match is tested before the deadline, so a binding that settles during the last
            // sleep still succeeds.
            if (reported == requestedInput.id && requestedInput.id != 0) {
                if (passes > 0)
                    emitAudioDiagnostic("info", "capture_input_binding_settled");
                co_return requestedInput.id;
            }
            if (elapsed < bindingDeadline) {
                // The pass count keeps the pending event to one per wait, and the settled event
                // above is sent only if there was a wait.
                if (passes == 0)
                    emitAudioDiagnostic("info", "capture_input_binding_pending");
                ++passes;
                if (!co_await platform::sleepUnlessCancelled(
                        m_environment.clock, platform::ClockKind::continuous, pollInterval))
                    throw AudioCaptureError::invalidState("Input binding cancelled");
                continue;
            }
        }
        emitAudioDiagnostic("error", "capture_input_binding_failed");
        throw AudioCaptureError::inputDeviceBindingFailed("requested physical microphone " + deviceLabel(requestedInput)
            + ", capture input reported device #" + std::to_string(reported) + " after "
            + std::to_string(elapsed.count()) + "ms; current default #" + std::to_string(current.id));
    }
}

// Requires two consecutive usable readings that agree, since a device that has just been bound may
// briefly report a zero or changing format. Readings of 0 Hz, 48000 Hz mono and 48000 Hz mono
// succeed on the third: the second becomes the candidate and the third confirms it.
platform::Awaitable<void> AudioCapture::waitForUsableEngineFormats(std::shared_ptr<PhysicalMicrophoneEngine> inputNode)
{
    assertIsolated();
    const auto deadline = now() + m_configuration.formatReadinessTimeout;
    emitAudioDiagnostic("info", "capture_input_format_wait_begin");
    FormatReading last;
    bool candidateUsable = false;
    FormatReading candidate;
    bool first = true;
    while (now() < deadline) {
        const auto format = inputNode->format(platform::AudioUnitScope::input);
        last = { format.sampleRate(), format.channelCount() };
        const bool usable = last.sampleRate > 0 && last.channels > 0;
        if (first) {
            candidate = last;
            candidateUsable = usable;
            first = false;
        } else if (!usable) {
            // The candidate's values are kept but no longer count as a confirmed reading. After
            // 48000, 0 and 48000 Hz, a fourth reading of 48000 is still needed.
            candidateUsable = false;
        } else if (std::abs(last.sampleRate - candidate.sampleRate) <= 0.5 && last.channels == candidate.channels) {
            if (candidateUsable) {
                emitAudioDiagnostic("info", "capture_input_format_ready");
                co_return;
            }
            candidateUsable = true;
        } else {
            // A usable but different format restarts the comparison from this reading.
            candidate = last;
            candidateUsable = true;
        }
        // Cancellation leaves the loop and ends in the same event and error as a timeout.
        if (!co_await platform::sleepUnlessCancelled(m_environment.clock, platform::ClockKind::continuous, pollInterval))
            break;
    }
    emitAudioDiagnostic("error", "capture_input_format_wait_timeout");
    throw AudioCaptureError::inputFormatUnavailable(last.sampleRate, last.channels);
}

// Sizes the tap from the hardware rate and requires the preallocated pool to hold one whole buffer
// as mono. A pool of 4096 samples takes a request for 4096 frames and refuses 4097, whatever the
// source channel count.
void AudioCapture::installTap(PhysicalMicrophoneEngine& engine, const platform::AudioFormat& hardwareInputFormat)
{
    const auto frames = CaptureTapBufferSizing::frameCount(hardwareInputFormat.sampleRate(), requestedTapBufferDurationSeconds);
    if (!frames)
        throw AudioCaptureError::inputFormatUnavailable(hardwareInputFormat.sampleRate(), hardwareInputFormat.channelCount());
    if (*frames == 0 || hardwareInputFormat.channelCount() == 0
        || m_tapControl->samplePool().sampleCapacity() < static_cast<std::int64_t>(*frames)) {
        m_logger.error({ "[AudioCapture][", [&] { return m_traceID; },
            "] physical-input tap request exceeds preallocated mono pool frames=", [&] { return *frames; },
            " sourceChannels=", [&] { return hardwareInputFormat.channelCount(); } });
        throw AudioCaptureError::inputFormatUnavailable(hardwareInputFormat.sampleRate(), hardwareInputFormat.channelCount());
    }
    // Producing is enabled before the tap is installed, so a callback that arrives immediately
    // finds the handoff ready. If the installation throws, the flag is switched off again.
    m_tapHandoff->resumeProducing();
    try {
        engine.installTap(hardwareInputFormat,
            [handoff = m_tapHandoff](const platform::AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) {
                handoff->processTapBuffer(buffer, hostTime);
            });
    } catch (...) {
        auto error = std::current_exception();
        m_tapHandoff->producerEnabled.store(false, std::memory_order_release);
        m_logger.error({ "[AudioCapture][", [&] { return m_traceID; }, "] installTap exception: ", [] { return 0; } });
        throw AudioCaptureError::tapInstallationFailed(error);
    }
    // Set only after the engine has accepted the tap; a failed installation leaves the flag as it
    // was.
    m_tapInstalled = true;
    emitAudioDiagnostic("info", "capture_input_tap_installed");
}

} // namespace orvek
