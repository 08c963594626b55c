#pragma once

// The in-process accessibility tree: for each application (and for the session as a whole) the
// focused element, if any, and the text selected there, which tests set; it counts the reads so a
// test can tell whether a path looked at the tree.
//
// setFocus() with a process identifier sets that application's focus; without one, the
// session-wide focus. setFocusNotAnElement() makes the focus attribute hold something other than an
// element. A focus that was never set is no element. The focused-application query answers what
// setFocusedApplicationStatus() set, noValue (no application focused) until then. A focused
// window's title is what setFocusedWindowTitle() set for the application (none until then).
//
// Executors: any thread (one mutex).

#include "Platform/Accessibility/AccessibilityTree.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace orvek::platform {

class AccessibilityTreeModel final : public AccessibilityTree {
public:
    [[nodiscard]] std::optional<AccessibilityTreeElement> focusedElement(
        std::optional<std::int32_t> processIdentifier) const override;
    [[nodiscard]] std::optional<std::string> selectedText(AccessibilityTreeElement element) const override;
    [[nodiscard]] std::int32_t focusedApplicationStatus() const override;
    [[nodiscard]] std::optional<std::string> focusedWindowTitle(std::int32_t processIdentifier) const override;

    // A new focused element for the application (or the session) with `selectedText` (nothing:
    // the element has no selected text attribute).
    void setFocus(std::optional<std::int32_t> processIdentifier, std::optional<std::string> selectedText);
    void setFocusNotAnElement(std::optional<std::int32_t> processIdentifier);
    void setFocusedApplicationStatus(std::int32_t status);
    void setFocusedWindowTitle(std::int32_t processIdentifier, std::optional<std::string> title);

    // How many focus, selected-text, focused-application and window-title reads were made.
    [[nodiscard]] std::size_t readCount() const;

private:
    // The key of the session-wide focus.
    static constexpr std::int64_t sessionKey = -1;
    static std::int64_t key(std::optional<std::int32_t> processIdentifier)
    {
        return processIdentifier ? *processIdentifier : sessionKey;
    }

    mutable std::mutex m_mutex;
    std::map<std::int64_t, std::optional<AccessibilityTreeElement>> m_focus;
    std::map<std::uint64_t, std::optional<std::string>> m_selectedText;
    std::uint64_t m_nextElement = 1;
    std::map<std::int32_t, std::optional<std::string>> m_windowTitles;
    std::int32_t m_focusedApplicationStatus = AccessibilityErrorCode::noValue;
    mutable std::size_t m_readCount = 0;
};

} // namespace orvek::platform
