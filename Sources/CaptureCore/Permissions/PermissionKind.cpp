/*
 * Gives permission kinds and states their fixed words and reads them back. toString holds the
 * words, and fromString compares the text with the result of toString for one candidate after
 * another, so a changed word changes both directions at once. toJSON writes the same words.
 */
#include "CaptureCore/Permissions/PermissionKind.h"

namespace orvek {

std::string toString(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone:
        return "microphone";
    case PermissionKind::screenRecording:
        return "screenRecording";
    case PermissionKind::accessibility:
        return "accessibility";
    }
    // Reached only by a value outside the enumerators, which then reads as microphone.
    return "microphone";
}

template <> std::optional<PermissionKind> fromString<PermissionKind>(std::string_view rawValue)
{
    for (auto kind : allPermissionKinds) {
        if (rawValue == toString(kind))
            return kind;
    }
    return std::nullopt;
}

// The pane names cannot be derived from the raw words: screenRecording maps to
// Privacy_ScreenCapture.
std::string settingsPane(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone:
        return "Privacy_Microphone";
    case PermissionKind::screenRecording:
        return "Privacy_ScreenCapture";
    case PermissionKind::accessibility:
        return "Privacy_Accessibility";
    }
    return "Privacy_Microphone";
}

std::string settingsURL(PermissionKind kind)
{
    return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?" + settingsPane(kind);
}

std::string toString(PermissionState state)
{
    switch (state) {
    case PermissionState::unknown:
        return "unknown";
    case PermissionState::denied:
        return "denied";
    case PermissionState::granted:
        return "granted";
    case PermissionState::restricted:
        return "restricted";
    }
    return "unknown";
}

template <> std::optional<PermissionState> fromString<PermissionState>(std::string_view rawValue)
{
    // A new state has to be added to this list as well as to toString, or its word would be
    // written but not read back.
    for (auto state : { PermissionState::unknown, PermissionState::denied, PermissionState::granted,
             PermissionState::restricted }) {
        if (rawValue == toString(state))
            return state;
    }
    return std::nullopt;
}

Json toJSON(PermissionKind kind)
{
    // Relies on the implicit conversion from string to Json.
    return toString(kind);
}

void fromJSON(const Json& json, PermissionKind& kind)
{
    kind = coding::decodeEnum<PermissionKind>(json);
}

Json toJSON(PermissionState state)
{
    return toString(state);
}

void fromJSON(const Json& json, PermissionState& state)
{
    state = coding::decodeEnum<PermissionState>(json);
}

} // namespace orvek
