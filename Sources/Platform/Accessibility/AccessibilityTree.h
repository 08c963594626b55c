#pragma once

// The accessibility view of other applications' user interfaces, as far as the copy service reads
// it: the element that has the keyboard focus, and the text selected in it.
//
// focusedElement() answers for one application (by process identifier) or, without one, for the
// whole session (the element focused in whichever application is in front). An answer of nothing
// means there is no focused element or the focus attribute does not hold an element. The selected
// text is nothing when the element has no such attribute or its value is not text.
//
// There is no accessibility back end on this system yet (AT-SPI would be one): the process reads
// the in-process model (AccessibilityTreeModel.h) that systemAccessibilityTree() returns.
//
// Executors: any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

// An element of the tree, as a handle the tree gave out.
struct AccessibilityElementHandle {
    std::uint64_t identifier = 0;

    bool operator==(const AccessibilityElementHandle&) const = default;
};

class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;

    [[nodiscard]] virtual std::optional<AccessibilityElementHandle> focusedElement(
        std::optional<std::int32_t> processIdentifier) const = 0;
    [[nodiscard]] virtual std::optional<std::string> selectedText(AccessibilityElementHandle element) const = 0;
};

// The process's view of the session's accessibility tree.
[[nodiscard]] std::shared_ptr<AccessibilityTree> systemAccessibilityTree();

} // namespace orvek::platform
