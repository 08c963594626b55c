#pragma once

// The mapping from the microphone state word (MicrophoneAuthorization::stateWord()) to the
// authorisation status that decides whether the capture may open the microphone and whether the
// input may be pre-warmed.
//
// "granted" -> authorized, "denied" -> denied, "restricted" -> restricted, "not-determined" ->
// notDetermined. Every other text, "unknown" included, counts as denied: a permission nobody can
// name is not a permission. Pure; any thread.

#include "Platform/Permissions/MicrophoneAuthorization.h"

#include <string_view>

namespace orvek::platform {

struct LiveMicrophonePermission {
    [[nodiscard]] static MicrophoneAuthorizationStatus status(std::string_view word) noexcept;
};

} // namespace orvek::platform
