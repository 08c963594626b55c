/*
 * Builds the exceptions that capture code throws, each pairing a kind with a finished sentence for
 * what(). Static factories compose the message first and then store the values it was made from,
 * so a handler can use either the text or the separate details. Factories that wrap another
 * exception pass it through describeError(), which folds the cause's own text into the new
 * message, and they keep the original exception pointer too. A separate mapping turns each
 * AudioCaptureError kind into a fixed snake_case identifier that does not depend on the message
 * wording.
 */
#include "DictationCore/Capture/AudioCaptureError.h"

#include "Platform/Text/DoubleDescription.h"

#include <cassert>

namespace orvek {

// Recovers the text by rethrowing the stored exception and catching it as std::exception. The
// fallback is returned for a null pointer and for a thrown object of another type, such as an int,
// so no exception held by the pointer escapes to the caller.
std::string describeError(const std::exception_ptr& error, std::string_view fallback)
{
    // The null check must come first, because std::rethrow_exception has undefined behaviour on a
    // null pointer.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            // The returned string copies the characters before the handler ends; what() points
            // into storage that belongs to the exception and may be gone afterwards.
            return caught.what();
        } catch (...) {
        }
    }
    return std::string(fallback);
}

namespace {

// The prefix must bring its own trailing space, since the opening parenthesis is appended directly
// after it. With 2 channels the message ends in ", channels: 2).".
std::string formatUnavailableMessage(std::string_view prefix, double sampleRate, std::uint32_t channelCount)
{
    std::string message(prefix);
    message += "(sampleRate: ";
    message += platform::doubleDescription(sampleRate);
    message += ", channels: ";
    message += std::to_string(channelCount);
    message += ").";
    return message;
}

} // namespace

// Takes only what every kind has. Factories with further details assign them to the members after
// construction, so a new kind with a payload needs that second step as well.
AudioCaptureError::AudioCaptureError(Kind kind, const std::string& message)
    : platform::Error(message)
    , m_kind(kind)
{
}

AudioCaptureError AudioCaptureError::inputSourceRejected(std::string text)
{
    AudioCaptureError error(
        Kind::inputSourceRejected, "Dictation refused a non-microphone input source: " + text);
    // The move has to stay after the construction above, which still reads the text to build the
    // message.
    error.m_text = std::move(text);
    return error;
}

AudioCaptureError AudioCaptureError::inputDeviceBindingFailed(std::string text)
{
    AudioCaptureError error(
        Kind::inputDeviceBindingFailed, "Dictation could not bind and verify its microphone input: " + text);
    error.m_text = std::move(text);
    return error;
}

AudioCaptureError AudioCaptureError::inputDeviceBindingDrifted(std::string text)
{
    AudioCaptureError error(
        Kind::inputDeviceBindingDrifted, "Dictation's microphone input moved during startup: " + text);
    error.m_text = std::move(text);
    return error;
}

AudioCaptureError AudioCaptureError::inputFormatUnavailable(double sampleRate, std::uint32_t channelCount)
{
    AudioCaptureError error(Kind::inputFormatUnavailable,
        formatUnavailableMessage("Microphone input format is unavailable ", sampleRate, channelCount));
    // The raw numbers are stored beside the message so that they need not be parsed back out of
    // it.
    error.m_sampleRate = sampleRate;
    error.m_channelCount = channelCount;
    return error;
}

AudioCaptureError AudioCaptureError::outputFormatUnavailable(double sampleRate, std::uint32_t channelCount)
{
    AudioCaptureError error(Kind::outputFormatUnavailable,
        formatUnavailableMessage("Audio output format is unavailable ", sampleRate, channelCount));
    error.m_sampleRate = sampleRate;
    error.m_channelCount = channelCount;
    return error;
}

// The cause is described while the pointer is still held, and only then moved into the error.
// Swapping the two steps would describe a null pointer and put the fallback in the message. A
// cause whose what() is "no device" gives "Physical-microphone-only capture failed to configure:
// no device".
AudioCaptureError AudioCaptureError::physicalInputTopologyFailed(std::exception_ptr underlying)
{
    AudioCaptureError error(Kind::physicalInputTopologyFailed,
        "Physical-microphone-only capture failed to configure: " + describeError(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

AudioCaptureError AudioCaptureError::inputMuteConfigurationFailed(std::exception_ptr underlying)
{
    AudioCaptureError error(
        Kind::inputMuteConfigurationFailed, "Input mute failed to verify: " + describeError(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

AudioCaptureError AudioCaptureError::tapInstallationFailed(std::exception_ptr underlying)
{
    AudioCaptureError error(
        Kind::tapInstallationFailed, "Microphone tap failed to install: " + describeError(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

AudioCaptureError AudioCaptureError::engineStartFailed(std::exception_ptr underlying)
{
    AudioCaptureError error(
        Kind::engineStartFailed, "Audio engine failed to start: " + describeError(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

AudioCaptureError AudioCaptureError::routeDidNotSettle(std::exception_ptr underlying)
{
    AudioCaptureError error(
        Kind::routeDidNotSettle, "Audio hardware route did not settle: " + describeError(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

// The count is used twice: written into the sentence, where 3 gives "after 3 attempts.", and kept
// as a number.
AudioCaptureError AudioCaptureError::inputUnmuteVerificationFailed(std::int64_t attempts)
{
    AudioCaptureError error(Kind::inputUnmuteVerificationFailed,
        "Microphone input did not verify as unmuted after " + std::to_string(attempts) + " attempts.");
    error.m_attempts = attempts;
    return error;
}

// Both strings are copied into the message before either is moved into its member.
AudioCaptureError AudioCaptureError::cuePlaybackFailed(std::string path, std::string reason)
{
    AudioCaptureError error(Kind::cuePlaybackFailed, "Sound effect failed to play (" + path + "): " + reason);
    error.m_path = std::move(path);
    error.m_reason = std::move(reason);
    return error;
}

// The text is the whole message, without a prefix, so callers must pass a complete sentence or
// phrase.
AudioCaptureError AudioCaptureError::invalidState(std::string text)
{
    AudioCaptureError error(Kind::invalidState, text);
    error.m_text = std::move(text);
    return error;
}

AudioCaptureError AudioCaptureError::microphonePermissionDenied()
{
    return AudioCaptureError(Kind::microphonePermissionDenied,
        "Microphone access was denied. Enable it in System Settings > Privacy & Security > Microphone.");
}

AudioCaptureError AudioCaptureError::microphonePermissionRestricted()
{
    return AudioCaptureError(
        Kind::microphonePermissionRestricted, "Microphone access is restricted on this device.");
}

AudioCaptureError AudioCaptureError::firstInputBufferTimedOut()
{
    return AudioCaptureError(Kind::firstInputBufferTimedOut,
        "Audio engine started but no microphone buffer arrived before the readiness deadline.");
}

AudioCaptureError AudioCaptureError::outputMuteVerificationFailed()
{
    return AudioCaptureError(Kind::outputMuteVerificationFailed,
        "The active output route could not be muted before microphone recovery.");
}

std::string_view AudioCaptureError::diagnosticKind() const
{
    // The orvek:: qualifier is required: inside the class the unqualified name finds this member,
    // which takes no argument and hides the free function.
    return orvek::diagnosticKind(m_kind);
}

// Returned views point at string literals, so they stay valid for the life of the program.
std::string_view diagnosticKind(AudioCaptureError::Kind kind)
{
    using enum AudioCaptureError::Kind;
    // Without a default label, compilers can warn when a newly added kind has no case here.
    switch (kind) {
    case inputSourceRejected:
        return "input_source_rejected";
    case inputDeviceBindingFailed:
        return "input_device_binding_failed";
    case inputDeviceBindingDrifted:
        return "input_device_binding_drifted";
    case inputFormatUnavailable:
        return "input_format_unavailable";
    case outputFormatUnavailable:
        return "output_format_unavailable";
    case physicalInputTopologyFailed:
        return "physical_input_topology_failed";
    case inputMuteConfigurationFailed:
        return "input_mute_configuration_failed";
    case tapInstallationFailed:
        return "tap_installation_failed";
    case engineStartFailed:
        return "engine_start_failed";
    case routeDidNotSettle:
        return "route_did_not_settle";
    case inputUnmuteVerificationFailed:
        return "input_unmute_verification_failed";
    case cuePlaybackFailed:
        return "cue_playback_failed";
    case invalidState:
        return "invalid_state";
    case microphonePermissionDenied:
        return "microphone_permission_denied";
    case microphonePermissionRestricted:
        return "microphone_permission_restricted";
    case firstInputBufferTimedOut:
        return "first_input_buffer_timed_out";
    case outputMuteVerificationFailed:
        return "output_mute_verification_failed";
    }
    // Reached only for a value outside the cases above: debug builds stop here, while builds with
    // NDEBUG return an empty view.
    assert(false && "unknown capture error case");
    return {};
}

AudioCaptureRuntimeError::AudioCaptureRuntimeError(Kind kind, const std::string& message, std::string text)
    : platform::Error(message)
    , m_kind(kind)
    , m_text(std::move(text))
{
}

AudioCaptureRuntimeError AudioCaptureRuntimeError::routeNotUsable(std::string routeSummary)
{
    // The message is a separate local because argument evaluation order is unspecified. Composed
    // inside the call below, it could read routeSummary after the move had emptied it.
    std::string message = "The active route is not usable (" + routeSummary + ").";
    return AudioCaptureRuntimeError(Kind::routeNotUsable, message, std::move(routeSummary));
}

AudioCaptureRuntimeError AudioCaptureRuntimeError::engineStoppedBeforeReadiness()
{
    // No text is passed, so the parameter's default applies; routeNotUsable() is the one factory
    // of this class that supplies a detail string.
    return AudioCaptureRuntimeError(
        Kind::engineStoppedBeforeReadiness, "The audio engine stopped before the first input callback.");
}

AudioCaptureRuntimeError AudioCaptureRuntimeError::voiceProcessingUnexpectedlyEnabled()
{
    return AudioCaptureRuntimeError(Kind::voiceProcessingUnexpectedlyEnabled,
        "The physical-input-only capture node unexpectedly enabled voice processing.");
}

AudioCaptureRuntimeError AudioCaptureRuntimeError::muteReadbackFailed()
{
    return AudioCaptureRuntimeError(Kind::muteReadbackFailed,
        "Voice-processing input mute or the lifecycle gate did not match the requested state.");
}

AudioCaptureRuntimeError AudioCaptureRuntimeError::tapCallbacksDidNotDrain()
{
    return AudioCaptureRuntimeError(Kind::tapCallbacksDidNotDrain,
        "The previous audio tap callback did not drain before graph recovery.");
}

AudioCaptureRuntimeError AudioCaptureRuntimeError::invalidCueAsset()
{
    return AudioCaptureRuntimeError(
        Kind::invalidCueAsset, "The cue asset is empty, invalid, or too large to decode.");
}

} // namespace orvek
