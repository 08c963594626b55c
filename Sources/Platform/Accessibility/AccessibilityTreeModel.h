#pragma once

// The in-process accessibility tree: for each application (and for the session as a whole) the
// focused element, if any, and the text selected there, which tests set; it counts the reads so a
// test can tell whether a path looked at the tree.
//
// setFocus() with a process identifier sets that application's focus; without one, the
// session-wide focus. setFocusNotAnElement() makes the focus attribute hold something other than an
// element. A focus that was never set is no element.
//
// Executors: any thread (one mutex).

#include "Platform/Accessibility/AccessibilityTree.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace orvek::platform {

class AccessibilityTreeModel final : public AccessibilityTree {
public:
    [[nodiscard]] std::optional<AccessibilityElementHandle> focusedElement(
        std::optional<std::int32_t> processIdentifier) const override;
    [[nodiscard]] std::optional<std::string> selectedText(AccessibilityElementHandle element) const override;

    // A new focused element for the application (or the session) with `selectedText` (nothing:
    // the element has no selected text attribute).
    void setFocus(std::optional<std::int32_t> processIdentifier, std::optional<std::string> selectedText);
    void setFocusNotAnElement(std::optional<std::int32_t> processIdentifier);

    // How many focus and selected-text reads were made.
    [[nodiscard]] std::size_t readCount() const;

private:
    // The key of the session-wide focus.
    static constexpr std::int64_t sessionKey = -1;
    static std::int64_t key(std::optional<std::int32_t> processIdentifier)
    {
        return processIdentifier ? *processIdentifier : sessionKey;
    }

    mutable std::mutex m_mutex;
    std::map<std::int64_t, std::optional<AccessibilityElementHandle>> m_focus;
    std::map<std::uint64_t, std::optional<std::string>> m_selectedText;
    std::uint64_t m_nextElement = 1;
    mutable std::size_t m_readCount = 0;
};

} // namespace orvek::platform
