#pragma once

// The errors of the audio route monitor.
//
// start() fails with coreAudio (a listener the hardware layer refused) or propertyUnavailable (a
// system property that does not exist); waitForStableRoute() fails with timedOut or notStarted.
// Each error carries its case and typed payload; what() is the readable description built from
// them, with numbers in decimal (a selector too, not as four characters).
//
// Value type; safe to copy and rethrow on any thread.

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "Platform/Core/Error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvek {

class AudioRouteMonitorError : public platform::Error {
public:
    enum class Kind { coreAudio, propertyUnavailable, timedOut, notStarted };

    // "CoreAudio <operation> failed (status=<status>, object=<objectID>, selector=<selector>)"
    [[nodiscard]] static AudioRouteMonitorError coreAudio(
        std::int32_t status, std::string operation, std::uint32_t objectID, std::uint32_t selector);
    // "Required CoreAudio property is unavailable (object=<objectID>, selector=<selector>)"
    [[nodiscard]] static AudioRouteMonitorError propertyUnavailable(
        std::uint32_t objectID, std::uint32_t selector);
    // "Audio route did not stabilize within <seconds> seconds: <summary of the last snapshot>"
    [[nodiscard]] static AudioRouteMonitorError timedOut(
        std::chrono::nanoseconds timeout, AudioRouteSnapshot lastSnapshot);
    // "AudioRouteMonitor.start() must succeed before waiting for route stability"
    [[nodiscard]] static AudioRouteMonitorError notStarted();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // coreAudio: the hardware status; 0 for the other cases.
    [[nodiscard]] std::int32_t status() const { return m_status; }
    // coreAudio: the operation that failed; empty for the other cases.
    [[nodiscard]] const std::string& operation() const { return m_operation; }
    // coreAudio and propertyUnavailable: the object and the selector; 0 for the other cases.
    [[nodiscard]] std::uint32_t objectID() const { return m_objectID; }
    [[nodiscard]] std::uint32_t selector() const { return m_selector; }
    // timedOut: the time-out waited (never negative); zero for the other cases.
    [[nodiscard]] std::chrono::nanoseconds timeout() const { return m_timeout; }
    // timedOut: the last snapshot the wait observed; absent for the other cases.
    [[nodiscard]] const std::optional<AudioRouteSnapshot>& lastSnapshot() const { return m_lastSnapshot; }

private:
    AudioRouteMonitorError(Kind kind, const std::string& description);

    Kind m_kind;
    std::int32_t m_status = 0;
    std::string m_operation;
    std::uint32_t m_objectID = 0;
    std::uint32_t m_selector = 0;
    std::chrono::nanoseconds m_timeout { 0 };
    std::optional<AudioRouteSnapshot> m_lastSnapshot;
};

} // namespace orvek
