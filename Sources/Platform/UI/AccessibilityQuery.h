#pragma once

// Reads a view tree the way assistive technology does, as the selector API of UI tests: the
// accessibility elements of the tree, found by label.
//
// An element is a visible view with a label that is not hidden from accessibility and has no
// ancestor that is hidden or ignores its children; a view that ignores its children is one
// element (without a label of its own it takes the texts of its subtree, joined by spaces).
// For each element the query gives its frame in the root view's points (origin at the top left,
// y downward: the same at every drawing scale), the text it shows, its foreground colour, the
// fill colour behind it (the nearest filled view drawn beneath its centre), and whether it is
// enabled (it and every ancestor) and adjustable.
//
// Main loop only; the tree is laid out first.

#include "Platform/UI/View.h"

#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class AccessibilityQuery {
public:
    // One element as the query found it. A nested type: the accessibility tree's element handle
    // (Platform/Accessibility/AccessibilityTree.h) is orvek::platform::AccessibilityElement.
    struct Element {
        std::string label;
        std::string value;
        GraphicsRect frame;
        std::optional<std::string> text;
        std::optional<GraphicsColor> foregroundColor;
        std::optional<GraphicsColor> backgroundColor;
        bool enabled = true;
        bool adjustable = false;
    };

    explicit AccessibilityQuery(View& root);

    [[nodiscard]] const std::vector<Element>& elements() const { return m_elements; }
    // The first element with exactly this label, in tree order.
    [[nodiscard]] std::optional<Element> find(const std::string& label) const;
    [[nodiscard]] std::vector<Element> findAll(const std::string& label) const;
    // Performs the increment or decrement action of the first element with this label, as
    // assistive technology does; false when there is no such element or it has no such action.
    // The tree must not have changed since the query was made.
    bool adjust(const std::string& label, AccessibilityAdjustment adjustment);

private:
    void visit(View& view, bool enabled);
    Element describe(const View& view, bool enabled) const;

    View& m_root;
    std::vector<Element> m_elements;
    std::vector<View*> m_views; // the view of each element
};

} // namespace orvek::platform
