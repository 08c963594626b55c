/*
 * Tracks a selection as two byte offsets, an anchor that stays where the press landed and a caret
 * that follows the pointer, and paints and copies the text between them. Mouse events are mapped
 * to offsets with the same text, font and style that draw() uses for the highlight. The press also
 * claims first responder, which the copy key depends on. selectableText() lays this view over a
 * text element and hands it that element's string and font on each update.
 */
#include "Platform/UI/SelectableText.h"

#include "Platform/Events/ModifierFlags.h"
#include "Platform/Graphics/TextHitTesting.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/Panel.h"

#include <algorithm>

namespace orvek::platform::ui {

SelectableTextView::SelectableTextView()
    : View({})
{
}

void SelectableTextView::setText(std::string text, GraphicsFont font, TextStyle style)
{
    if (text == m_text && font == m_font && style == m_style)
        return;
    // Old offsets mean nothing in a new text, so the selection collapses to the start. A change of
    // font or style alone keeps it, since the bytes are the same.
    if (text != m_text) {
        m_anchor = 0;
        m_caret = 0;
    }
    m_text = std::move(text);
    m_font = std::move(font);
    m_style = style;
    setNeedsDisplay();
}

std::size_t SelectableTextView::selectionBegin() const { return std::min({ m_anchor, m_caret, m_text.size() }); }

std::size_t SelectableTextView::selectionEnd() const
{
    return std::min(std::max(m_anchor, m_caret), m_text.size());
}

std::string SelectableTextView::selectedText() const
{
    return m_text.substr(selectionBegin(), selectionEnd() - selectionBegin());
}

// The ends may come in either order: a backward drag from 7 to 3 stores anchor 7 and caret 3, and
// selectionBegin() and selectionEnd() sort them. Offsets past the end are cut to the text's size.
void SelectableTextView::select(std::size_t begin, std::size_t end)
{
    m_anchor = std::min(begin, m_text.size());
    m_caret = std::min(end, m_text.size());
    setNeedsDisplay();
}

bool SelectableTextView::copy()
{
    const auto selected = selectedText();
    if (selected.empty())
        return false;
    if (!m_pasteboard)
        m_pasteboard = generalPasteboard();
    // Reached only with a non-empty selection, so a copy of nothing leaves the pasteboard's
    // contents alone.
    m_pasteboard->clearContents();
    return m_pasteboard->setString(selected);
}

TextStyle SelectableTextView::layoutStyle() const
{
    // The same width as the text element beneath draws with (its bounds plus half a point).
    auto style = m_style;
    // A different width could wrap the lines elsewhere, and the highlight and hit positions would
    // no longer match the drawn text.
    style.width = bounds().width + 0.5;
    return style;
}

std::size_t SelectableTextView::positionAt(const MouseEvent& event) const
{
    return textPositionAt(m_text, m_font, layoutStyle(), convertFromWindow(event.locationInWindow));
}

void SelectableTextView::draw(GraphicsContext* context, const GraphicsRect&)
{
    if (!context || selectionBegin() == selectionEnd())
        return;
    for (const auto& rect : textRangeRects(m_text, m_font, layoutStyle(), selectionBegin(), selectionEnd()))
        context->fillRect(rect, selectionColor);
}

void SelectableTextView::didResignFirstResponder()
{
    // Ends a drag in progress too; otherwise the next drag event would bring back a selection in a
    // view that has lost focus.
    m_selecting = false;
    select(0, 0);
}

void SelectableTextView::mouseDown(const MouseEvent& event)
{
    if (auto panel = window())
        panel->makeFirstResponder(this);
    const auto position = positionAt(event);
    m_selecting = true;
    select(position, position);
}

void SelectableTextView::mouseDragged(const MouseEvent& event)
{
    if (!m_selecting)
        return;
    select(m_anchor, positionAt(event));
}

void SelectableTextView::mouseUp(const MouseEvent& event)
{
    if (!m_selecting)
        return;
    select(m_anchor, positionAt(event));
    m_selecting = false;
}

bool SelectableTextView::performKeyEquivalent(const KeyEvent& event)
{
    if (!KeyShortcut { copyKeyCode, ModifierFlags::command }.matches(event))
        return false;
    auto panel = window();
    // Returning false leaves the key unhandled here, so a view without focus or selection does not
    // claim it.
    if (!panel || panel->firstResponder() != this || selectionBegin() == selectionEnd())
        return false;
    copy();
    return true;
}

Element selectableText(std::string string, GraphicsFont font, std::shared_ptr<Pasteboard> pasteboard)
{
    auto overlay = hostedView([] { return std::make_shared<SelectableTextView>(); },
        [string, font, pasteboard](View& view) {
            auto& selectable = static_cast<SelectableTextView&>(view);
            // The environment that sets the text beneath is the one of the view hosting this one.
            TextStyle style;
            // Without a hosting view as superview the cast gives null and the default style stays.
            if (const auto* host = dynamic_cast<const HostedView*>(selectable.superview())) {
                style.lineLimit = host->environment().lineLimit;
                style.lineSpacing = host->environment().lineSpacing;
                style.alignment = host->environment().textAlignment;
            }
            selectable.setText(string, font, style);
            selectable.setPasteboard(pasteboard);
        });
    return text(string, font).overlay(overlay, alignment::topLeading);
}

} // namespace orvek::platform::ui
