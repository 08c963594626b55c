/*
 * Pins the kinds, texts and payloads of the capture's two error types. AudioCaptureError describes
 * a failed capture step and can wrap an underlying exception, whose description it appends to its
 * own text; AudioCaptureRuntimeError supplies several of those causes. Two tables build errors
 * through their factories and compare what callers can read from them, so a changed wording must
 * be changed here too. Another test covers typed payloads, copying, rethrowing and a wrapped value
 * that is not an exception class.
 */
#include "DictationCore/Capture/AudioCaptureError.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace orvek;

namespace {

std::exception_ptr underlyingRouteError()
{
    // Each call makes a new exception object, so two results are never equal as pointers. A test
    // of identity must compare pointers taken from one error and its copy.
    return std::make_exception_ptr(AudioCaptureRuntimeError::routeNotUsable("seq=1 input=none"));
}

} // namespace

TEST(AudioCaptureErrorTest, MessagesAndDiagnosticKinds)
{
    using Kind = AudioCaptureError::Kind;
    struct Case {
        AudioCaptureError error;
        Kind kind;
        const char* message;
        const char* diagnosticKind;
    };
    // Whole sample rates keep one decimal, so 48000 prints as "48000.0" and 44100.5 stays as it
    // is. A wrapped cause follows the prefix after a colon and brings its own full stop, so none
    // is added. An invalidState error is its text alone, and an empty text gives an empty message
    // instead of a fallback.
    const Case cases[] = {
        { AudioCaptureError::inputSourceRejected("virtual device"), Kind::inputSourceRejected,
            "Dictation refused a non-microphone input source: virtual device", "input_source_rejected" },
        { AudioCaptureError::inputDeviceBindingFailed("readback 81"), Kind::inputDeviceBindingFailed,
            "Dictation could not bind and verify its microphone input: readback 81",
            "input_device_binding_failed" },
        { AudioCaptureError::inputDeviceBindingDrifted("74 != 81"), Kind::inputDeviceBindingDrifted,
            "Dictation's microphone input moved during startup: 74 != 81", "input_device_binding_drifted" },
        { AudioCaptureError::inputFormatUnavailable(48000, 0), Kind::inputFormatUnavailable,
            "Microphone input format is unavailable (sampleRate: 48000.0, channels: 0).",
            "input_format_unavailable" },
        { AudioCaptureError::outputFormatUnavailable(44100.5, 2), Kind::outputFormatUnavailable,
            "Audio output format is unavailable (sampleRate: 44100.5, channels: 2).",
            "output_format_unavailable" },
        { AudioCaptureError::physicalInputTopologyFailed(underlyingRouteError()),
            Kind::physicalInputTopologyFailed,
            "Physical-microphone-only capture failed to configure: The active route is not usable (seq=1 "
            "input=none).",
            "physical_input_topology_failed" },
        { AudioCaptureError::inputMuteConfigurationFailed(
              std::make_exception_ptr(AudioCaptureRuntimeError::muteReadbackFailed())),
            Kind::inputMuteConfigurationFailed,
            "Input mute failed to verify: Voice-processing input mute or the lifecycle gate did not match "
            "the "
            "requested state.",
            "input_mute_configuration_failed" },
        { AudioCaptureError::tapInstallationFailed(
              std::make_exception_ptr(AudioCaptureRuntimeError::tapCallbacksDidNotDrain())),
            Kind::tapInstallationFailed,
            "Microphone tap failed to install: The previous audio tap callback did not drain before graph "
            "recovery.",
            "tap_installation_failed" },
        { AudioCaptureError::engineStartFailed(
              std::make_exception_ptr(AudioCaptureRuntimeError::engineStoppedBeforeReadiness())),
            Kind::engineStartFailed,
            "Audio engine failed to start: The audio engine stopped before the first input callback.",
            "engine_start_failed" },
        { AudioCaptureError::routeDidNotSettle(underlyingRouteError()), Kind::routeDidNotSettle,
            "Audio hardware route did not settle: The active route is not usable (seq=1 input=none).",
            "route_did_not_settle" },
        { AudioCaptureError::inputUnmuteVerificationFailed(3), Kind::inputUnmuteVerificationFailed,
            "Microphone input did not verify as unmuted after 3 attempts.",
            "input_unmute_verification_failed" },
        { AudioCaptureError::cuePlaybackFailed("/cues/start.caf", "no output"), Kind::cuePlaybackFailed,
            "Sound effect failed to play (/cues/start.caf): no output", "cue_playback_failed" },
        { AudioCaptureError::invalidState("Input mute requested while capture is idle"), Kind::invalidState,
            "Input mute requested while capture is idle", "invalid_state" },
        { AudioCaptureError::invalidState(""), Kind::invalidState, "", "invalid_state" },
        { AudioCaptureError::microphonePermissionDenied(), Kind::microphonePermissionDenied,
            "Microphone access was denied. Enable it in System Settings > Privacy & Security > Microphone.",
            "microphone_permission_denied" },
        { AudioCaptureError::microphonePermissionRestricted(), Kind::microphonePermissionRestricted,
            "Microphone access is restricted on this device.", "microphone_permission_restricted" },
        { AudioCaptureError::firstInputBufferTimedOut(), Kind::firstInputBufferTimedOut,
            "Audio engine started but no microphone buffer arrived before the readiness deadline.",
            "first_input_buffer_timed_out" },
        { AudioCaptureError::outputMuteVerificationFailed(), Kind::outputMuteVerificationFailed,
            "The active output route could not be muted before microphone recovery.",
            "output_mute_verification_failed" },
    };
    std::set<Kind> kinds;
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        // what() and errorDescription() are separate ways to the same text, so both are compared
        // with one expected string.
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_EQ(c.error.diagnosticKind(), c.diagnosticKind);
        // A set, because invalidState has two rows: the table's 18 rows give 17 distinct kinds.
        kinds.insert(c.kind);
    }
    // Dropping the only row of a kind fails here; a new kind needs its own row and a higher count.
    EXPECT_EQ(kinds.size(), 17u);
}

TEST(AudioCaptureErrorTest, KeepsTypedPayloadsAndTheUnderlyingError)
{
    // The numbers stay readable as values, so a caller need not parse them out of the message.
    auto format = AudioCaptureError::inputFormatUnavailable(16000, 1);
    EXPECT_DOUBLE_EQ(format.sampleRate(), 16000);
    EXPECT_EQ(format.channelCount(), 1u);

    // Path and reason are kept apart even though the message joins them.
    auto cue = AudioCaptureError::cuePlaybackFailed("p", "r");
    EXPECT_EQ(cue.path(), "p");
    EXPECT_EQ(cue.reason(), "r");
    EXPECT_EQ(AudioCaptureError::inputUnmuteVerificationFailed(2).attempts(), 2);

    auto settle = AudioCaptureError::routeDidNotSettle(underlyingRouteError());
    try {
        // Rethrowing gives back the original type, so the handler can read its kind and detail. If
        // the cause had another type, it would escape the handler and fail the test.
        std::rethrow_exception(settle.underlying());
    } catch (const AudioCaptureRuntimeError& runtime) {
        EXPECT_EQ(runtime.kind(), AudioCaptureRuntimeError::Kind::routeNotUsable);
        // text() is the bare detail given to the factory; errorDescription() is the sentence built
        // around it.
        EXPECT_EQ(runtime.text(), "seq=1 input=none");
    }

    // A copy shares the underlying error; both are platform errors that callers catch as such.
    AudioCaptureError copy = settle;
    // Exception pointers compare equal only when they refer to the same exception object, so this
    // proves the cause was shared and not cloned.
    EXPECT_EQ(copy.underlying(), settle.underlying());
    try {
        throw copy;
    } catch (const platform::Error& error) {
        // The thrown object is a copy of a copy, caught through its base class, and still gives
        // the full message.
        EXPECT_STREQ(error.what(), settle.what());
    }

    // An underlying value that is not a std::exception still gives a readable message.
    EXPECT_EQ(AudioCaptureError::engineStartFailed(std::make_exception_ptr(42)).errorDescription(),
        "Audio engine failed to start: The operation could not be completed.");
}

TEST(AudioCaptureRuntimeErrorTest, Descriptions)
{
    using Kind = AudioCaptureRuntimeError::Kind;
    struct Case {
        AudioCaptureRuntimeError error;
        Kind kind;
        const char* description;
    };
    // Only routeNotUsable takes a detail, which goes in parentheses before the full stop: "seq=2
    // usable=false" ends the sentence as "(seq=2 usable=false)." The other texts are fixed.
    // Several of them also appear after a prefix in the AudioCaptureError table, and the cue asset
    // text is expected by the cue preload tests, so a new wording has to be carried to those
    // places.
    const Case cases[] = {
        { AudioCaptureRuntimeError::routeNotUsable("seq=2 usable=false"), Kind::routeNotUsable,
            "The active route is not usable (seq=2 usable=false)." },
        { AudioCaptureRuntimeError::engineStoppedBeforeReadiness(), Kind::engineStoppedBeforeReadiness,
            "The audio engine stopped before the first input callback." },
        { AudioCaptureRuntimeError::voiceProcessingUnexpectedlyEnabled(),
            Kind::voiceProcessingUnexpectedlyEnabled,
            "The physical-input-only capture node unexpectedly enabled voice processing." },
        { AudioCaptureRuntimeError::muteReadbackFailed(), Kind::muteReadbackFailed,
            "Voice-processing input mute or the lifecycle gate did not match the requested state." },
        { AudioCaptureRuntimeError::tapCallbacksDidNotDrain(), Kind::tapCallbacksDidNotDrain,
            "The previous audio tap callback did not drain before graph recovery." },
        { AudioCaptureRuntimeError::invalidCueAsset(), Kind::invalidCueAsset,
            "The cue asset is empty, invalid, or too large to decode." },
    };
    for (const auto& c : cases) {
        // The kind is checked beside the text, so a factory that pairs the right sentence with the
        // wrong kind still fails.
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.description);
    }
}
