/*
 * Builds the route monitor's errors. Each factory composes the readable text, passes it with the
 * case to the private constructor, and then fills in just the payload fields of that case, so the
 * remaining ones keep their zero, empty or absent defaults. The text goes to the base class at
 * construction, so it has to be complete before the fields are set.
 */
#include "DictationCore/AudioOutput/AudioRouteMonitorError.h"

#include "Platform/Text/DoubleDescription.h"

#include <utility>

namespace orvek {

AudioRouteMonitorError::AudioRouteMonitorError(Kind kind, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
{
}

AudioRouteMonitorError AudioRouteMonitorError::coreAudio(
    std::int32_t status, std::string operation, std::uint32_t objectID, std::uint32_t selector)
{
    AudioRouteMonitorError error(Kind::coreAudio,
        "CoreAudio " + operation + " failed (status=" + std::to_string(status)
            + ", object=" + std::to_string(objectID) + ", selector=" + std::to_string(selector) + ")");
    error.m_status = status;
    // Moved only now, because the description above had to copy the name first.
    error.m_operation = std::move(operation);
    error.m_objectID = objectID;
    error.m_selector = selector;
    return error;
}

AudioRouteMonitorError AudioRouteMonitorError::propertyUnavailable(
    std::uint32_t objectID, std::uint32_t selector)
{
    AudioRouteMonitorError error(Kind::propertyUnavailable,
        "Required CoreAudio property is unavailable (object=" + std::to_string(objectID)
            + ", selector=" + std::to_string(selector) + ")");
    error.m_objectID = objectID;
    error.m_selector = selector;
    return error;
}

AudioRouteMonitorError AudioRouteMonitorError::timedOut(
    std::chrono::nanoseconds timeout, AudioRouteSnapshot lastSnapshot)
{
    // Fractional seconds serve the text only: 1500 ms becomes 1.5, while m_timeout keeps the exact
    // nanoseconds.
    auto seconds = std::chrono::duration<double>(timeout).count();
    AudioRouteMonitorError error(Kind::timedOut,
        "Audio route did not stabilize within " + platform::doubleDescription(seconds)
            + " seconds: " + lastSnapshot.summary());
    error.m_timeout = timeout;
    error.m_lastSnapshot = std::move(lastSnapshot);
    return error;
}

AudioRouteMonitorError AudioRouteMonitorError::notStarted()
{
    return AudioRouteMonitorError(
        Kind::notStarted, "AudioRouteMonitor.start() must succeed before waiting for route stability");
}

} // namespace orvek
