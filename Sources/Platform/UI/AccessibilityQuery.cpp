/*
 * Takes a snapshot of a view tree as a flat list of elements. The constructor lays the tree out
 * and walks it once, parents before children; each recorded view is described by helpers that
 * search its subtree for text and colour and its surroundings for a background. The lookups then
 * work on that list alone, while adjust() goes back to the live view through a raw pointer, so the
 * views must outlive its use.
 */
#include "Platform/UI/AccessibilityQuery.h"

#include <algorithm>

namespace orvek::platform {

namespace {

// Joins the texts parent first, then subviews in order; a hidden view drops its whole subtree. The
// space is added only when something is already there, so "Volume" and "50" give "Volume 50" with
// no stray space at either end.
void gatherTexts(const View& view, std::string& into)
{
    if (view.isHidden())
        return;
    if (auto text = view.accessibilityText()) {
        if (!into.empty())
            into += ' ';
        into += *text;
    }
    for (const auto& subview : view.subviews())
        gatherTexts(*subview, into);
}

std::optional<std::string> firstText(const View& view)
{
    if (view.isHidden())
        return std::nullopt;
    if (auto text = view.accessibilityText())
        return text;
    for (const auto& subview : view.subviews()) {
        if (auto text = firstText(*subview))
            return text;
    }
    return std::nullopt;
}

std::optional<GraphicsColor> firstForeground(const View& view)
{
    if (auto color = view.accessibilityForegroundColor())
        return color;
    for (const auto& subview : view.subviews()) {
        if (auto color = firstForeground(*subview))
            return color;
    }
    return std::nullopt;
}

// All four edges count as inside, so a point on the border of two adjoining rectangles is in both.
bool containsPoint(const GraphicsRect& rect, GraphicsPoint point)
{
    return point.x >= rect.x && point.y >= rect.y && point.x <= rect.x + rect.width
        && point.y <= rect.y + rect.height;
}

// The fill of the nearest view drawn beneath `point` (in the root's superview space): walking up
// from `view`, each ancestor's subviews below the branch that holds `view`, front to back, and
// then the ancestor itself.
std::optional<GraphicsColor> backgroundBehind(const View& view)
{
    // The centre is kept in window coordinates, the common space from which each sibling can
    // convert it into its own.
    const auto centreInView = GraphicsPoint { view.bounds().width / 2, view.bounds().height / 2 };
    const auto centre = view.convertToWindow(centreInView);
    const View* branch = &view;
    for (const View* ancestor = view.superview(); ancestor;
         branch = ancestor, ancestor = ancestor->superview()) {
        const auto& subviews = ancestor->subviews();
        auto at = std::find_if(
            subviews.begin(), subviews.end(), [branch](const auto& s) { return s.get() == branch; });
        // A reverse iterator made from `at` starts at the element before it. With subviews A, B,
        // branch, D the loop tests B, then A, and never D, which lies in front. If the branch
        // comes first, the loop ends at once.
        for (auto it = std::make_reverse_iterator(at); it != subviews.rend(); ++it) {
            const View& sibling = **it;
            if (sibling.isHidden())
                continue;
            if (auto fill = sibling.fillColor()) {
                if (containsPoint(sibling.bounds(), sibling.convertFromWindow(centre)))
                    return fill;
            }
        }
        if (auto fill = ancestor->fillColor())
            return fill;
    }
    return std::nullopt;
}

} // namespace

AccessibilityQuery::AccessibilityQuery(View& root)
    : m_root(root)
{
    // Layout must come before the walk, because describe() copies frames out of the views.
    m_root.layoutSubtreeIfNeeded();
    visit(m_root, true);
}

// `enabled` is passed by value, so a disabled view affects its own subtree but not its siblings.
void AccessibilityQuery::visit(View& view, bool enabled)
{
    if (view.isHidden() || view.accessibility().hidden)
        return;
    enabled = enabled && view.accessibility().enabled;
    const auto& a11y = view.accessibility();
    if (a11y.childrenIgnored) {
        m_elements.push_back(describe(view, enabled));
        // Pushed in step with m_elements, since adjust() uses one index for both lists.
        m_views.push_back(&view);
        return;
    }
    // The walk goes on below a labelled view, so it comes before its descendants and find()
    // prefers it over one with the same label.
    if (a11y.label) {
        m_elements.push_back(describe(view, enabled));
        m_views.push_back(&view);
    }
    for (const auto& subview : view.subviews())
        visit(*subview, enabled);
}

bool AccessibilityQuery::adjust(const std::string& label, AccessibilityAdjustment adjustment)
{
    // The first match decides: if its view declines the adjustment, later elements with the same
    // label are not tried.
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        if (m_elements[i].label == label)
            return m_views[i]->accessibilityPerformAdjustment(adjustment);
    }
    return false;
}

AccessibilityQuery::Element AccessibilityQuery::describe(const View& view, bool enabled) const
{
    Element element;
    const auto& a11y = view.accessibility();
    if (a11y.label) {
        element.label = *a11y.label;
    } else {
        gatherTexts(view, element.label);
    }
    element.value = a11y.value;
    // The frame in the root's points from its top left.
    auto rect = m_root.convert(view.bounds(), &view);
    // An unflipped root measures y upward from the bottom. In a root 100 high, a rect at y 10 with
    // height 20 gets 100 - 10 - 20 = 70 from the top.
    if (!m_root.isFlipped())
        rect.y = m_root.bounds().height - rect.y - rect.height;
    element.frame = rect;
    element.text = firstText(view);
    element.foregroundColor = firstForeground(view);
    element.backgroundColor = backgroundBehind(view);
    element.enabled = enabled;
    element.adjustable = a11y.adjustable;
    return element;
}

std::optional<AccessibilityQuery::Element> AccessibilityQuery::find(const std::string& label) const
{
    auto found = std::find_if(
        m_elements.begin(), m_elements.end(), [&label](const auto& e) { return e.label == label; });
    if (found == m_elements.end())
        return std::nullopt;
    return *found;
}

std::vector<AccessibilityQuery::Element> AccessibilityQuery::findAll(const std::string& label) const
{
    std::vector<Element> result;
    std::copy_if(m_elements.begin(), m_elements.end(), std::back_inserter(result),
        [&label](const auto& e) { return e.label == label; });
    return result;
}

} // namespace orvek::platform
