/*
 * Builds the service's errors through one private constructor. Each factory with a text argument
 * first composes the description from it and then moves it into the single payload string, whose
 * meaning depends on the case. Cases without a hardware status pass 0.
 */
#include "DictationCore/AudioOutput/CoreAudioError.h"

#include <utility>

namespace orvek {

// The four text getters all return m_text, so callers must check kind() to know what it holds.
CoreAudioError::CoreAudioError(Kind kind, std::int32_t status, std::string text, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
{
}

CoreAudioError CoreAudioError::osStatus(std::int32_t status, std::string context)
{
    // Composed in its own statement because the order in which call arguments are evaluated is not
    // fixed: inside the call below, the context could already have been moved away.
    auto description = "CoreAudio error " + std::to_string(status) + " during " + context;
    return CoreAudioError(Kind::osStatus, status, std::move(context), description);
}

CoreAudioError CoreAudioError::deviceNotFound(std::string identifier)
{
    auto description = "Audio device not found: " + identifier;
    return CoreAudioError(Kind::deviceNotFound, 0, std::move(identifier), description);
}

CoreAudioError CoreAudioError::setDefaultFailed(std::string deviceName, std::int32_t status)
{
    auto description = "Failed to set default input device to '" + deviceName + "' (OSStatus "
        + std::to_string(status) + ")";
    return CoreAudioError(Kind::setDefaultFailed, status, std::move(deviceName), description);
}

CoreAudioError CoreAudioError::recoveryJournalFailed(std::string reason)
{
    auto description = "Failed to update the output recovery journal: " + reason;
    return CoreAudioError(Kind::recoveryJournalFailed, 0, std::move(reason), description);
}

CoreAudioError CoreAudioError::alreadyMonitoring()
{
    // No payload here, so the text getters return an empty string.
    return CoreAudioError(
        Kind::alreadyMonitoring, 0, {}, "Device monitoring is already active. Call stopMonitoring() first.");
}

CoreAudioError CoreAudioError::shuttingDown()
{
    return CoreAudioError(Kind::shuttingDown, 0, {}, "The audio helper is shutting down.");
}

} // namespace orvek
