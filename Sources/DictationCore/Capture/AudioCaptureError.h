#pragma once

// The errors of the microphone capture.
//
// AudioCaptureError is the one error type that capture failures reach callers as. Each case carries
// its detail, a user-facing message (what(), also errorDescription()) and a fixed snake_case
// diagnosticKind() that failure reports use. Callers branch on kind(), never on the text.
//
// AudioCaptureRuntimeError describes failures found inside a capture attempt that have no case of
// their own; they travel as the underlying error of an AudioCaptureError case.
//
// Both are immutable values: copies share their strings and underlying errors, and they may be
// passed between threads.

#include "Platform/Core/Error.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace orvek {

// The user-facing description of any caught error: what() of a std::exception, `fallback` for
// anything else (or no error at all).
[[nodiscard]] std::string describeError(
    const std::exception_ptr& error, std::string_view fallback = "The operation could not be completed.");

class AudioCaptureError : public platform::Error {
public:
    enum class Kind {
        inputSourceRejected,
        inputDeviceBindingFailed,
        inputDeviceBindingDrifted,
        inputFormatUnavailable,
        outputFormatUnavailable,
        physicalInputTopologyFailed,
        inputMuteConfigurationFailed,
        tapInstallationFailed,
        engineStartFailed,
        routeDidNotSettle,
        inputUnmuteVerificationFailed,
        cuePlaybackFailed,
        invalidState,
        microphonePermissionDenied,
        microphonePermissionRestricted,
        firstInputBufferTimedOut,
        outputMuteVerificationFailed,
    };

    static AudioCaptureError inputSourceRejected(std::string text);
    static AudioCaptureError inputDeviceBindingFailed(std::string text);
    static AudioCaptureError inputDeviceBindingDrifted(std::string text);
    static AudioCaptureError inputFormatUnavailable(double sampleRate, std::uint32_t channelCount);
    static AudioCaptureError outputFormatUnavailable(double sampleRate, std::uint32_t channelCount);
    // The cases with an underlying error take it as caught, usually std::current_exception().
    static AudioCaptureError physicalInputTopologyFailed(std::exception_ptr underlying);
    static AudioCaptureError inputMuteConfigurationFailed(std::exception_ptr underlying);
    static AudioCaptureError tapInstallationFailed(std::exception_ptr underlying);
    static AudioCaptureError engineStartFailed(std::exception_ptr underlying);
    static AudioCaptureError routeDidNotSettle(std::exception_ptr underlying);
    static AudioCaptureError inputUnmuteVerificationFailed(std::int64_t attempts);
    static AudioCaptureError cuePlaybackFailed(std::string path, std::string reason);
    static AudioCaptureError invalidState(std::string text);
    static AudioCaptureError microphonePermissionDenied();
    static AudioCaptureError microphonePermissionRestricted();
    static AudioCaptureError firstInputBufferTimedOut();
    static AudioCaptureError outputMuteVerificationFailed();

    Kind kind() const { return m_kind; }
    // The message shown to the user and logged; the same text as what().
    std::string errorDescription() const { return what(); }
    // The snake_case kind of the case, for example "input_source_rejected".
    std::string_view diagnosticKind() const;

    // Payloads; each is meaningful only for the cases that carry it, and empty or zero otherwise.
    const std::string& text() const { return m_text; }
    double sampleRate() const { return m_sampleRate; }
    std::uint32_t channelCount() const { return m_channelCount; }
    const std::exception_ptr& underlying() const { return m_underlying; }
    std::int64_t attempts() const { return m_attempts; }
    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }

private:
    AudioCaptureError(Kind kind, const std::string& message);

    Kind m_kind;
    std::string m_text;
    double m_sampleRate = 0;
    std::uint32_t m_channelCount = 0;
    std::exception_ptr m_underlying;
    std::int64_t m_attempts = 0;
    std::string m_path;
    std::string m_reason;
};

[[nodiscard]] std::string_view diagnosticKind(AudioCaptureError::Kind kind);

class AudioCaptureRuntimeError : public platform::Error {
public:
    enum class Kind {
        routeNotUsable,
        engineStoppedBeforeReadiness,
        voiceProcessingUnexpectedlyEnabled,
        muteReadbackFailed,
        tapCallbacksDidNotDrain,
        invalidCueAsset,
    };

    // `routeSummary` is the summary line of the route that was found unusable.
    static AudioCaptureRuntimeError routeNotUsable(std::string routeSummary);
    static AudioCaptureRuntimeError engineStoppedBeforeReadiness();
    static AudioCaptureRuntimeError voiceProcessingUnexpectedlyEnabled();
    static AudioCaptureRuntimeError muteReadbackFailed();
    static AudioCaptureRuntimeError tapCallbacksDidNotDrain();
    static AudioCaptureRuntimeError invalidCueAsset();

    Kind kind() const { return m_kind; }
    std::string errorDescription() const { return what(); }
    // The route summary of routeNotUsable; empty for the other cases.
    const std::string& text() const { return m_text; }

private:
    AudioCaptureRuntimeError(Kind kind, const std::string& message, std::string text = {});

    Kind m_kind;
    std::string m_text;
};

} // namespace orvek
