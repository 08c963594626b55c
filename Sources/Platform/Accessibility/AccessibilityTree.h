#pragma once

// The accessibility view of other applications' user interfaces, as far as the copy service and
// the permission usability check read it: the element that has the keyboard focus, the text
// selected in it, and whether the focused application can be read.
//
// focusedElement() answers for one application (by process identifier) or, without one, for the
// whole session (the element focused in whichever application is in front). An answer of nothing
// means there is no focused element or the focus attribute does not hold an element. The selected
// text is nothing when the element has no such attribute or its value is not text.
//
// focusedApplicationStatus() reads the session's focused application (the attribute of the
// system-wide element) only for its outcome, as an accessibility error code: 0 when the read
// succeeded, noValue when no application is focused, another code when the query failed (the
// process may not use accessibility, or the service does not answer). The application is not kept.
//
// focusedWindowTitle() answers the title of the focused window of the application with
// `processIdentifier`, or nothing when it has no focused window or the title is not text.
//
// Back ends: systemAccessibilityTree() answers the X11 one (AccessibilityTreeX11.h: the focused
// application and window title from the window manager's active window, no elements) when a
// display opens, else the in-process model (AccessibilityTreeModel.h), which tests drive.
//
// Executors: any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

// The accessibility error codes the focused-application query answers with.
namespace AccessibilityErrorCode {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t failure = -25200;
inline constexpr std::int32_t cannotComplete = -25204;
inline constexpr std::int32_t apiDisabled = -25211;
inline constexpr std::int32_t noValue = -25212;
} // namespace AccessibilityErrorCode

// An element of the tree, as a handle the tree gave out.
struct AccessibilityTreeElement {
    std::uint64_t identifier = 0;

    bool operator==(const AccessibilityTreeElement&) const = default;
};

class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;

    [[nodiscard]] virtual std::optional<AccessibilityTreeElement> focusedElement(
        std::optional<std::int32_t> processIdentifier) const = 0;
    [[nodiscard]] virtual std::optional<std::string> selectedText(AccessibilityTreeElement element) const = 0;
    [[nodiscard]] virtual std::int32_t focusedApplicationStatus() const = 0;
    [[nodiscard]] virtual std::optional<std::string> focusedWindowTitle(std::int32_t processIdentifier) const = 0;
};

// The process's view of the session's accessibility tree.
[[nodiscard]] std::shared_ptr<AccessibilityTree> systemAccessibilityTree();

} // namespace orvek::platform
