#pragma once

// Text the user can select and copy: selectableText() lays a SelectableTextView over the text
// element it makes, at the text's own frame, so the text sizes, wraps, aligns on its baseline and
// draws exactly as text() does, while the view on top takes the pointer.
//
// SelectableTextView:
// - A press places the caret at the nearest character boundary (TextHitTesting.h); dragging, also
//   past the view's edges, extends the selection from there; a release ends it. The press makes the
//   view its panel's first responder; losing first responder clears the selection.
// - The selection is drawn as translucent rectangles over the selected characters.
// - Command+C (Control+C, as KeyShortcut.h matches it) while the view is first responder and the
//   selection is not empty clears the pasteboard and puts the selected text there as plain text;
//   other keys are not taken.
// - Presses are taken by the view: they never reach the views beneath (a selection is no click).
//
// The text's font, colour and style come from the element; the pasteboard is the one given, else
// the process's general pasteboard on first copy. Main loop only.

#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/UI/Element.h"

#include <cstddef>
#include <memory>
#include <string>

namespace orvek::platform::ui {

class SelectableTextView final : public View {
public:
    // The highlight behind selected characters, over the text.
    static constexpr GraphicsColor selectionColor { 0.25, 0.5, 1.0, 0.35 };
    // The virtual key code of C.
    static constexpr std::uint16_t copyKeyCode = 8;

    SelectableTextView();

    bool isFlipped() const override { return true; }

    // What the view selects in: the text, its font and its style (the width is the view's own).
    void setText(std::string text, GraphicsFont font, TextStyle style);
    void setPasteboard(std::shared_ptr<Pasteboard> pasteboard) { m_pasteboard = std::move(pasteboard); }
    const std::string& text() const { return m_text; }

    // The selection as byte offsets into the text, begin ≤ end.
    [[nodiscard]] std::size_t selectionBegin() const;
    [[nodiscard]] std::size_t selectionEnd() const;
    [[nodiscard]] std::string selectedText() const;
    void select(std::size_t begin, std::size_t end);
    // Copies the selection to the pasteboard; false when nothing is selected or the write failed.
    bool copy();

    void draw(GraphicsContext* context, const GraphicsRect& dirtyRect) override;
    bool acceptsFirstResponder() const override { return true; }
    void didResignFirstResponder() override;
    void mouseDown(const MouseEvent& event) override;
    void mouseDragged(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;
    bool performKeyEquivalent(const KeyEvent& event) override;

private:
    [[nodiscard]] TextStyle layoutStyle() const;
    [[nodiscard]] std::size_t positionAt(const MouseEvent& event) const;

    std::string m_text;
    GraphicsFont m_font;
    TextStyle m_style;
    std::shared_ptr<Pasteboard> m_pasteboard;
    std::size_t m_anchor = 0;
    std::size_t m_caret = 0;
    bool m_selecting = false;
};

// `text` in `font` as text() sets it (line spacing, limit and alignment from the environment),
// selectable. Copies go to `pasteboard` (null: the general pasteboard).
[[nodiscard]] Element selectableText(std::string text, GraphicsFont font, std::shared_ptr<Pasteboard> pasteboard = {});

} // namespace orvek::platform::ui
