/*
 * Answers accessibility queries from maps that the setters fill, so no desktop is consulted. Focus
 * takes two steps: setFocus() files an element under the application's key and its text under the
 * element's identifier, and a caller reads them back through focusedElement() and then
 * selectedText(). Each query adds one to the read count under the shared mutex, whether or not it
 * finds anything.
 */
#include "Platform/Accessibility/AccessibilityTreeModel.h"

#include <utility>

namespace orvek::platform {

std::optional<AccessibilityTreeElement> AccessibilityTreeModel::focusedElement(
    std::optional<std::int32_t> processIdentifier) const
{
    std::lock_guard lock(m_mutex);
    ++m_readCount;
    auto found = m_focus.find(key(processIdentifier));
    // An unset key and an entry that holds no element both give nothing, so callers cannot tell
    // them apart.
    return found == m_focus.end() ? std::nullopt : found->second;
}

std::optional<std::string> AccessibilityTreeModel::selectedText(AccessibilityTreeElement element) const
{
    std::lock_guard lock(m_mutex);
    ++m_readCount;
    auto found = m_selectedText.find(element.identifier);
    return found == m_selectedText.end() ? std::nullopt : found->second;
}

std::int32_t AccessibilityTreeModel::focusedApplicationStatus() const
{
    std::lock_guard lock(m_mutex);
    ++m_readCount;
    return m_focusedApplicationStatus;
}

std::optional<std::string> AccessibilityTreeModel::focusedWindowTitle(std::int32_t processIdentifier) const
{
    std::lock_guard lock(m_mutex);
    ++m_readCount;
    auto found = m_windowTitles.find(processIdentifier);
    return found == m_windowTitles.end() ? std::nullopt : found->second;
}

void AccessibilityTreeModel::setFocusedWindowTitle(std::int32_t processIdentifier, std::optional<std::string> title)
{
    std::lock_guard lock(m_mutex);
    m_windowTitles[processIdentifier] = std::move(title);
}

void AccessibilityTreeModel::setFocusedApplicationStatus(std::int32_t status)
{
    std::lock_guard lock(m_mutex);
    m_focusedApplicationStatus = status;
}

void AccessibilityTreeModel::setFocus(std::optional<std::int32_t> processIdentifier, std::optional<std::string> selectedText)
{
    std::lock_guard lock(m_mutex);
    // Identifiers are not reused: on a new model, two calls for one application leave element 2
    // focused, while a kept handle to element 1 still reads its old text.
    auto element = AccessibilityTreeElement { m_nextElement++ };
    m_focus[key(processIdentifier)] = element;
    m_selectedText[element.identifier] = std::move(selectedText);
}

void AccessibilityTreeModel::setFocusNotAnElement(std::optional<std::int32_t> processIdentifier)
{
    std::lock_guard lock(m_mutex);
    m_focus[key(processIdentifier)] = std::nullopt;
}

std::size_t AccessibilityTreeModel::readCount() const
{
    std::lock_guard lock(m_mutex);
    return m_readCount;
}


} // namespace orvek::platform
