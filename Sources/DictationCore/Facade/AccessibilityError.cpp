/*
 * Builds the errors of the text copy and paste service: each factory passes its kind, and a key
 * code where there is one, to the private constructor, which turns them into the message for
 * what().
 */
#include "DictationCore/Facade/AccessibilityError.h"

#include <string>

namespace orvek {

namespace {

std::string describe(AccessibilityError::Kind kind, std::uint16_t keyCode)
{
    // Without a default label a compiler can warn when a new kind has no message; the empty string
    // below is reached only by a value outside the enumeration.
    switch (kind) {
    case AccessibilityError::Kind::keystrokeSimulationFailed:
        return "Failed to create keyboard event for key code " + std::to_string(keyCode) + ".";
    case AccessibilityError::Kind::accessibilityPermissionDenied:
        return "Accessibility permission is required. Please enable it in System Settings > Privacy & Security > "
               "Accessibility.";
    case AccessibilityError::Kind::clipboardReadFailed:
        return "No text content found on the clipboard.";
    case AccessibilityError::Kind::clipboardWriteFailed:
        return "Failed to write text to the clipboard.";
    case AccessibilityError::Kind::copyTimedOut:
        return "Copy operation timed out waiting for clipboard content.";
    }
    return {};
}

} // namespace

AccessibilityError::AccessibilityError(Kind kind, std::uint16_t keyCode)
    : platform::Error(describe(kind, keyCode))
    , m_kind(kind)
    , m_keyCode(keyCode)
{
}

AccessibilityError AccessibilityError::keystrokeSimulationFailed(std::uint16_t keyCode)
{
    return { Kind::keystrokeSimulationFailed, keyCode };
}

AccessibilityError AccessibilityError::accessibilityPermissionDenied()
{
    // The 0 is a filler. Key code 0 is also AccessibilityService::keyCodeA, so callers must look
    // at kind() before they use keyCode().
    return { Kind::accessibilityPermissionDenied, 0 };
}

AccessibilityError AccessibilityError::clipboardReadFailed()
{
    return { Kind::clipboardReadFailed, 0 };
}

AccessibilityError AccessibilityError::clipboardWriteFailed()
{
    return { Kind::clipboardWriteFailed, 0 };
}

AccessibilityError AccessibilityError::copyTimedOut()
{
    return { Kind::copyTimedOut, 0 };
}

} // namespace orvek
