/*
 * Answers accessibility queries from the window manager's active window, asked for again at each
 * call, and chooses the one tree the process shares.
 */
#include "Platform/Accessibility/AccessibilityTreeX11.h"

#include "Platform/Accessibility/AccessibilityTreeModel.h"
#include "Platform/X11/ActiveWindowX11.h"

#include <utility>

namespace orvek::platform {

AccessibilityTreeX11::AccessibilityTreeX11(std::shared_ptr<ActiveWindowX11> windows)
    : m_windows(std::move(windows))
{
}

std::optional<AccessibilityTreeElement> AccessibilityTreeX11::focusedElement(std::optional<std::int32_t>) const
{
    return std::nullopt;
}

std::optional<std::string> AccessibilityTreeX11::selectedText(AccessibilityTreeElement) const
{
    return std::nullopt;
}

std::int32_t AccessibilityTreeX11::focusedApplicationStatus() const
{
    // An active window whose application is unknown still counts as success here, though it yields
    // no title below.
    return m_windows->activeWindow() ? AccessibilityErrorCode::success : AccessibilityErrorCode::noValue;
}

std::optional<std::string> AccessibilityTreeX11::focusedWindowTitle(std::int32_t processIdentifier) const
{
    auto active = m_windows->activeWindow();
    // The application may be absent, so it is tested before its process identifier is read.
    if (!active || !active->application || active->application->processIdentifier != processIdentifier)
        return std::nullopt;
    return active->title;
}

std::shared_ptr<AccessibilityTree> systemAccessibilityTree()
{
    // Chosen once, at the first call: a display that becomes available later does not replace the
    // model.
    static const std::shared_ptr<AccessibilityTree> tree = []() -> std::shared_ptr<AccessibilityTree> {
        if (auto windows = ActiveWindowX11::process())
            return std::make_shared<AccessibilityTreeX11>(std::move(windows));
        return std::make_shared<AccessibilityTreeModel>();
    }();
    return tree;
}

} // namespace orvek::platform
