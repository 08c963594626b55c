#pragma once

// The outcomes of the facade's session entry points as the front end receives them: string-keyed
// dictionaries with fixed keys. A flag is a JSON boolean, a text a string; a key whose value is
// absent is left out.
//
// - DictationNativeStartStatus: what startDictation() reports ("started", "startCuePlayed",
//   "captureReady", "processingReady", "processingState", and "requestID", "sessionID",
//   "readiness" when present).
// - DictationNativeStopStatus: what stopDictation() reports ("text", "audioLifecycleSucceeded",
//   "nativeStopBoundaryOwned", "processingSucceeded", and "processingError" when present).
// - dictationCaptureStopDictionary(): what stopDictationCapture() reports.
//
// Plain values.

#include "DictationCore/Capture/AudioCaptureReports.h"
#include "Platform/Json/Json.h"

#include <optional>
#include <string>

namespace orvek {

// Not an aggregate: coroutines return it (see Platform/Async/Forward.h).
struct DictationNativeStartStatus {
    DictationNativeStartStatus(bool started, std::optional<std::string> requestID, std::optional<std::string> sessionID,
        std::optional<AudioCaptureReadinessReport> readiness, bool startCuePlayed, bool processingReady)
        : started(started)
        , requestID(std::move(requestID))
        , sessionID(std::move(sessionID))
        , readiness(std::move(readiness))
        , startCuePlayed(startCuePlayed)
        , processingReady(processingReady)
    {
    }
    // A start that built no runner.
    [[nodiscard]] static DictationNativeStartStatus notStarted(std::optional<std::string> requestID)
    {
        return { false, std::move(requestID), std::nullopt, std::nullopt, false, false };
    }

    bool started = false;
    std::optional<std::string> requestID;
    std::optional<std::string> sessionID;
    std::optional<AudioCaptureReadinessReport> readiness;
    bool startCuePlayed = false;
    bool processingReady = false;

    // "processingState": "inactive" when not started, else "ready" or "preparing".
    [[nodiscard]] platform::Json dictionary() const;
};

// Not an aggregate: coroutines return it (see Platform/Async/Forward.h).
struct DictationNativeStopStatus {
    DictationNativeStopStatus(std::string text, bool audioLifecycleSucceeded, bool nativeStopBoundaryOwned,
        bool processingSucceeded, std::optional<std::string> processingError)
        : text(std::move(text))
        , audioLifecycleSucceeded(audioLifecycleSucceeded)
        , nativeStopBoundaryOwned(nativeStopBoundaryOwned)
        , processingSucceeded(processingSucceeded)
        , processingError(std::move(processingError))
    {
    }
    // A stop that stopped nothing: empty text, every flag false, and why.
    [[nodiscard]] static DictationNativeStopStatus refused(std::string error)
    {
        return { {}, false, false, false, std::move(error) };
    }

    std::string text;
    bool audioLifecycleSucceeded = false;
    bool nativeStopBoundaryOwned = false;
    bool processingSucceeded = false;
    std::optional<std::string> processingError;

    [[nodiscard]] platform::Json dictionary() const;
};

// {"stopped", "nativeAudioLifecycle" (always equal to "stopped"), "nativeStopBoundaryOwned"}.
[[nodiscard]] platform::Json dictationCaptureStopDictionary(bool stopped, bool nativeStopBoundaryOwned);

} // namespace orvek
