// Selectable text: caret positions and selection rectangles of set text, selecting by dragging,
// copying with Control+C only from the focused view, and the adjust actions of the accessibility
// query.

#include "Platform/Events/ModifierFlags.h"
#include "Platform/Graphics/TextHitTesting.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/SelectableText.h"
#include "Platform/UI/ViewHost.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

using namespace orvek;
using platform::GraphicsFont;
using platform::TextStyle;
namespace ui = orvek::platform::ui;

class SelectableTextTest : public orvek::testing::ViewTestSupport { };

// Without a wrap width the text is one line, so these checks look along x only; the wrapped style
// of width 80 adds the choice of a line by y.
TEST_F(SelectableTextTest, PositionsAndRectanglesFollowTheSetText)
{
    const GraphicsFont font { "DejaVu Sans", 13 };
    const std::string text = "one two three four five six seven";
    const TextStyle wrapped { 80.0 };
    // Points outside the text clamp to its ends: 0 on the left, text.size() on the right. Empty
    // text has 0 as its one position.
    EXPECT_EQ(platform::textPositionAt(text, font, {}, { -10, 5 }), 0u);
    EXPECT_EQ(platform::textPositionAt(text, font, {}, { 5000, 5 }), text.size());
    EXPECT_EQ(platform::textPositionAt("", font, {}, { 5, 5 }), 0u);
    // Below the text is the last line's end; above it the first line.
    EXPECT_EQ(platform::textPositionAt(text, font, wrapped, { 5000, 5000 }), text.size());
    EXPECT_EQ(platform::textPositionAt(text, font, wrapped, { -5, -50 }), 0u);
    // Multi-byte characters are never split.
    const std::string accented = "ééé";
    // Each é takes two bytes in UTF-8, so the caret may stand at byte 0, 2, 4 or 6; an odd
    // position would cut a character in half.
    for (double x = 0; x < 40; x += 1.5)
        EXPECT_EQ(platform::textPositionAt(accented, font, {}, { x, 5 }) % 2, 0u) << x;

    // A range whose ends are equal gives no rectangle at all, not one of zero width.
    EXPECT_TRUE(platform::textRangeRects(text, font, wrapped, 4, 4).empty());
    // The ends are passed in reverse, as a drag towards the start would give them, and must still
    // cover the whole text with one rectangle for each wrapped line.
    const auto whole = platform::textRangeRects(text, font, wrapped, text.size(), 0);
    const auto metrics = platform::GraphicsContext::measureText(text, font, wrapped);
    ASSERT_EQ(int(whole.size()), metrics.lineCount);
    // The width of 80 must really wrap the text, or the loop below would have no two lines to
    // compare.
    EXPECT_GT(whole.size(), 1u);
    for (std::size_t i = 1; i < whole.size(); ++i)
        EXPECT_GT(whole[i].y, whole[i - 1].y);
    // The end is exclusive: bytes 0 to 3 are "one", so the rectangle is as wide as that word
    // measured alone.
    const auto first = platform::textRangeRects(text, font, {}, 0, 3);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].width, platform::GraphicsContext::measureText("one", font, {}).width, 0.01);
}

TEST_F(SelectableTextTest, DraggingSelectsAndOnlyTheFocusedViewCopies)
{
    // Both texts share this pasteboard, so its string shows which view answered the last copy key.
    auto pasteboard = std::make_shared<platform::PasteboardModel>();
    const GraphicsFont font { "DejaVu Sans", 13 };
    int taps = 0;
    auto host = ui::ViewHost::create({ 0, 0, 300, 60 }, [&] {
        return ui::vstack({ ui::selectableText("First line of text", font, pasteboard).id("a"),
                              ui::selectableText("Second", font, pasteboard).id("b") },
            ui::HorizontalAlignment::leading, 10)
            .frame(300, 60, ui::alignment::topLeading)
            .onTapGesture([&taps] { ++taps; });
    });
    auto panel = panelWith(host);
    // Layout has to come before frameOf(), as the click points are computed from the frames.
    host->layoutSubtreeIfNeeded();
    const auto a = frameOf(*host, "a");
    const auto b = frameOf(*host, "b");
    // The press at the left edge anchors the selection at 0, and the drag to 40 beyond the right
    // edge clamps to the end, so the whole line is selected.
    panel->sendMouseDown(clickAt(a.x, a.y + 5, 60));
    panel->sendMouseDragged(clickAt(a.x + a.width + 40, a.y + 5, 60));
    panel->sendMouseUp(clickAt(a.x + a.width + 40, a.y + 5, 60));
    EXPECT_EQ(taps, 0); // a selection is no click on what lies beneath
    // The key is sent to the panel, not to a view; it reaches the first text because the press
    // there gave it the focus.
    panel->sendKeyDown({ ui::SelectableTextView::copyKeyCode, "c", platform::ModifierFlags::control });
    EXPECT_EQ(pasteboard->string(), "First line of text");
    // Without a modifier, C is no copy.
    pasteboard->copyFromApplication({ platform::Pasteboard::textItem("other") });
    panel->sendKeyDown({ ui::SelectableTextView::copyKeyCode, "c", 0 });
    EXPECT_EQ(pasteboard->string(), "other");

    // Pressing in the second text moves the focus there: the first selection is gone.
    panel->sendMouseDown(clickAt(b.x + b.width - 0.5, b.y + 5, 60));
    // This drag runs backwards, from just inside the right edge to left of the start, so the caret
    // ends up before the anchor.
    panel->sendMouseDragged(clickAt(b.x - 5, b.y + 5, 60));
    panel->sendMouseUp(clickAt(b.x - 5, b.y + 5, 60));
    // Command copies just as Control did above.
    panel->sendKeyDown({ ui::SelectableTextView::copyKeyCode, "c", platform::ModifierFlags::command });
    EXPECT_EQ(pasteboard->string(), "Second");
    std::vector<ui::SelectableTextView*> views;
    for (auto* hosted : { host->content()->find("a"), host->content()->find("b") }) {
        ASSERT_NE(hosted, nullptr);
        // The view found by id need not be the selectable one itself, so its subtree is searched.
        // A std::function lets the lambda call itself by name.
        std::function<void(platform::View&)> walk = [&](platform::View& view) {
            if (auto* selectable = dynamic_cast<ui::SelectableTextView*>(&view))
                views.push_back(selectable);
            for (const auto& child : view.subviews())
                walk(*child);
        };
        walk(*hosted);
    }
    // One view for each id, in the order a, b, is what gives the indexes below their meaning.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->selectedText(), "");
    EXPECT_EQ(views[1]->selectedText(), "Second");
}

TEST_F(SelectableTextTest, TheQueryPerformsAdjustActions)
{
    int value = 3;
    auto host = ui::ViewHost::create({ 0, 0, 100, 40 }, [&] {
        return ui::color({ 0, 0, 0, 1 })
            .accessibilityLabel("Level")
            .accessibilityAdjustableAction([&value](platform::AccessibilityAdjustment adjustment) {
                // Any adjustment other than increment counts down, so the value goes from 3 to 4
                // and back to 3.
                value += adjustment == platform::AccessibilityAdjustment::increment ? 1 : -1;
            });
    });
    host->layoutSubtreeIfNeeded();
    platform::AccessibilityQuery query(*host);
    EXPECT_TRUE(query.find("Level")->adjustable);
    EXPECT_TRUE(query.adjust("Level", platform::AccessibilityAdjustment::increment));
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(query.adjust("Level", platform::AccessibilityAdjustment::decrement));
    EXPECT_EQ(value, 3);
    // A label that matches no element makes adjust() return false instead of failing.
    EXPECT_FALSE(query.adjust("Missing", platform::AccessibilityAdjustment::increment));
}
