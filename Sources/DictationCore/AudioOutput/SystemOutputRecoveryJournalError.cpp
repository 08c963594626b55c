/*
 * Builds the journal's errors through one factory per kind, each composing its description and
 * passing it with the typed payload to the private constructor. Payload fields that a kind does
 * not use are filled with 0 or an empty string.
 */
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalError.h"

#include <cstring>
#include <utility>

namespace orvek {

namespace {

// The system's text for an errno value. strerror_r (GNU form) instead of strerror, whose buffer for
// unknown values is shared.
std::string systemText(std::int32_t code)
{
    char buffer[256];
    // The GNU form may return a pointer to a fixed string and leave the buffer untouched, so the
    // returned pointer is what counts. It is copied into the string before the buffer goes away.
    return ::strerror_r(code, buffer, sizeof buffer);
}

} // namespace

SystemOutputRecoveryJournalError::SystemOutputRecoveryJournalError(
    Kind kind, std::int64_t version, std::string text, std::int32_t code, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
    , m_version(version)
    , m_text(std::move(text))
    , m_code(code)
{
}

SystemOutputRecoveryJournalError SystemOutputRecoveryJournalError::unsupportedVersion(std::int64_t version)
{
    auto description = "Unsupported output recovery journal version " + std::to_string(version) + ".";
    return SystemOutputRecoveryJournalError(Kind::unsupportedVersion, version, {}, 0, description);
}

SystemOutputRecoveryJournalError SystemOutputRecoveryJournalError::invalidEntry(std::string reason)
{
    // The description copies the reason before the return statement moves it away.
    auto description = "Invalid output recovery journal entry: " + reason + ".";
    return SystemOutputRecoveryJournalError(Kind::invalidEntry, 0, std::move(reason), 0, description);
}

SystemOutputRecoveryJournalError SystemOutputRecoveryJournalError::posix(
    std::string operation, std::int32_t code)
{
    // Code 13 on Linux while opening the lock gives "Failed while opening recovery journal lock:
    // Permission denied (errno 13)." The operation is moved only afterwards.
    auto description
        = "Failed while " + operation + ": " + systemText(code) + " (errno " + std::to_string(code) + ").";
    return SystemOutputRecoveryJournalError(Kind::posix, 0, std::move(operation), code, description);
}

SystemOutputRecoveryJournalError SystemOutputRecoveryJournalError::lockTimedOut()
{
    return SystemOutputRecoveryJournalError(Kind::lockTimedOut, 0, {}, 0,
        "Timed out waiting for the previous helper's output recovery journal lock.");
}

} // namespace orvek
