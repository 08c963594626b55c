#pragma once

// The errors of the text copy and paste service (AccessibilityService). what() is the
// user-facing description of the case; keystrokeSimulationFailed carries the key code that could
// not be turned into a keyboard event. clipboardReadFailed exists for callers that read the
// pasteboard themselves; the service never raises it.

#include "Platform/Core/Error.h"

#include <cstdint>

namespace orvek {

class AccessibilityError : public platform::Error {
public:
    enum class Kind {
        keystrokeSimulationFailed,
        accessibilityPermissionDenied,
        clipboardReadFailed,
        clipboardWriteFailed,
        copyTimedOut,
    };

    [[nodiscard]] static AccessibilityError keystrokeSimulationFailed(std::uint16_t keyCode);
    [[nodiscard]] static AccessibilityError accessibilityPermissionDenied();
    [[nodiscard]] static AccessibilityError clipboardReadFailed();
    [[nodiscard]] static AccessibilityError clipboardWriteFailed();
    [[nodiscard]] static AccessibilityError copyTimedOut();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The key code of keystrokeSimulationFailed; 0 for the other cases.
    [[nodiscard]] std::uint16_t keyCode() const { return m_keyCode; }
    [[nodiscard]] std::string errorDescription() const { return what(); }

private:
    AccessibilityError(Kind kind, std::uint16_t keyCode);

    Kind m_kind;
    std::uint16_t m_keyCode;
};

} // namespace orvek
