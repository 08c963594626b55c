#pragma once

// The accessibility view of a real X session, as far as X11 shows it without an accessibility
// service: the focused application is that of the window manager's active window (status 0 with
// an active window, noValue without one, and without a window manager), and the focused window's
// title is the active window's (ActiveWindowX11.h) when it belongs to the application asked about.
// X11 has no elements: there is no focused element and no selected text.
//
// Executors: any thread.

#include "Platform/Accessibility/AccessibilityTree.h"

namespace orvek::platform {

class ActiveWindowX11;

class AccessibilityTreeX11 final : public AccessibilityTree {
public:
    explicit AccessibilityTreeX11(std::shared_ptr<ActiveWindowX11> windows);

    [[nodiscard]] std::optional<AccessibilityTreeElement> focusedElement(
        std::optional<std::int32_t> processIdentifier) const override;
    [[nodiscard]] std::optional<std::string> selectedText(AccessibilityTreeElement element) const override;
    [[nodiscard]] std::int32_t focusedApplicationStatus() const override;
    [[nodiscard]] std::optional<std::string> focusedWindowTitle(std::int32_t processIdentifier) const override;

private:
    std::shared_ptr<ActiveWindowX11> m_windows;
};

} // namespace orvek::platform
