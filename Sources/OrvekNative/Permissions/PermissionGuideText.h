#pragma once

// The texts of the System Settings guide: the instruction its card shows for the guided kind and
// whether the application has been dropped into the settings list yet, and the message published
// when the settings could not be opened. NAME is the application's display name; the first
// instruction of a drag-in guide is a fixed text that does not use it. Pure; any thread.

#include "CaptureCore/Permissions/PermissionKind.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class PermissionGuideText {
public:
    PermissionGuideText() = delete;

    static constexpr std::string_view settingsUnavailable
        = "System Settings could not open. Please open Privacy & Security manually.";
    static constexpr std::string_view dragInstruction = "Drag Orvek into the app list above";

    // The microphone: "Turn on NAME, then return to NAME"; any other kind (or none): the fixed
    // drag instruction until the drop, then "Make sure NAME is enabled, then return to NAME".
    [[nodiscard]] static std::string instruction(
        std::optional<PermissionKind> kind, bool dragged, std::string_view displayName);
};

} // namespace orvek
