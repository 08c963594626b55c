/*
 * Turns a microphone state word into an authorisation status by exact, case-sensitive comparison,
 * so "Granted" falls through to denied like any unlisted word.
 */
#include "Platform/Permissions/LiveMicrophonePermission.h"

namespace orvek::platform {

MicrophoneAuthorizationStatus LiveMicrophonePermission::status(std::string_view word) noexcept
{
    if (word == "granted")
        return MicrophoneAuthorizationStatus::authorized;
    if (word == "restricted")
        return MicrophoneAuthorizationStatus::restricted;
    if (word == "not-determined")
        return MicrophoneAuthorizationStatus::notDetermined;
    return MicrophoneAuthorizationStatus::denied;
}

} // namespace orvek::platform
