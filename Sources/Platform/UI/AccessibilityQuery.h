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

struct ViewAccessibilityElement {
    std::string label;
    std::string value;
    GraphicsRect frame;
    std::optional<std::string> text;
    std::optional<GraphicsColor> foregroundColor;
    std::optional<GraphicsColor> backgroundColor;
    bool enabled = true;
    bool adjustable = false;
};

class AccessibilityQuery {
public:
    explicit AccessibilityQuery(View& root);

    [[nodiscard]] const std::vector<ViewAccessibilityElement>& elements() const { return m_elements; }
    // The first element with exactly this label, in tree order.
    [[nodiscard]] std::optional<ViewAccessibilityElement> find(const std::string& label) const;
    [[nodiscard]] std::vector<ViewAccessibilityElement> findAll(const std::string& label) const;

private:
    void visit(const View& view, bool enabled);
    ViewAccessibilityElement describe(const View& view, bool enabled) const;

    View& m_root;
    std::vector<ViewAccessibilityElement> m_elements;
};

} // namespace orvek::platform
