#pragma once

// The three operating-system permissions a recording can need, the four states each can be in,
// and what the permission controller knows of one permission (PermissionDetail).
//
// Kinds and states are coded as their raw words (exact, case-sensitive: "Microphone" is no kind).
// PermissionKind::allCases is the order in which every loop over all kinds visits them. Pure
// values; any thread.

#include "CaptureCore/Session/Coding.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

enum class PermissionKind { microphone, screenRecording, accessibility };

inline constexpr std::array<PermissionKind, 3> allPermissionKinds {
    PermissionKind::microphone,
    PermissionKind::screenRecording,
    PermissionKind::accessibility,
};

// The raw word, which is also the kind's id.
[[nodiscard]] std::string toString(PermissionKind kind);
template <> [[nodiscard]] std::optional<PermissionKind> fromString<PermissionKind>(std::string_view rawValue);

// The anchor of the kind's pane in the system settings ("Privacy_Microphone", ...).
[[nodiscard]] std::string settingsPane(PermissionKind kind);
// The address that opens the Privacy & Security settings at the kind's pane. Built from constants.
[[nodiscard]] std::string settingsURL(PermissionKind kind);

enum class PermissionState { unknown, denied, granted, restricted };

[[nodiscard]] std::string toString(PermissionState state);
template <> [[nodiscard]] std::optional<PermissionState> fromString<PermissionState>(std::string_view rawValue);

[[nodiscard]] Json toJSON(PermissionKind kind);
void fromJSON(const Json& json, PermissionKind& kind);
[[nodiscard]] Json toJSON(PermissionState state);
void fromJSON(const Json& json, PermissionState& state);

// A permission's state as last determined, and whether this process can really use it now.
struct PermissionDetail {
    PermissionState state = PermissionState::unknown;
    bool usable = false;

    // Granted but not usable: the application has to start again before the grant works.
    [[nodiscard]] bool requiresRestart() const { return state == PermissionState::granted && !usable; }

    bool operator==(const PermissionDetail&) const = default;
};

// The per-kind picture the permission subsystem passes around; a kind may be missing.
using PermissionDetails = std::map<PermissionKind, PermissionDetail>;

} // namespace orvek
