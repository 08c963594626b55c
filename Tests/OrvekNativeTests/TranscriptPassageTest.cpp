// The transcript passage row: chip and text, colours, seeking from the chip only, and selecting
// and copying the text.

#include "OrvekNative/Review/TranscriptPassage.h"
#include "DesignControlsTestSupport.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/SelectableText.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::colorNear;
using orvek::testing::DesignControlsTest;
using platform::AccessibilityQuery;
namespace ui = orvek::platform::ui;

// Shows one passage in a light view of fixed size. The events and frames in the tests are measured
// against that size, so changing it also changes where the drags begin and end.
class TranscriptPassageTest : public DesignControlsTest {
protected:
    static constexpr double width = 360;
    static constexpr double height = 80;

    // The closure holds its own copy of the passage, so the shown view does not depend on the
    // caller's variable staying alive.
    std::shared_ptr<ui::ViewHost> show(const TranscriptPassage& passage)
    {
        return showIn({ width, height }, [passage] { return passage.body().frame(width, height, ui::alignment::topLeading); },
            ui::ColorScheme::light);
    }
};

TEST_F(TranscriptPassageTest, ChipTextAndColoursFollowTheSegment)
{
    struct Row {
        Speech segment;
        bool active;
        const char* chip;
        const char* text;
    };
    // The label drops fractions and has no hours: 65.4 s is 1 minute and 5 seconds, "01:05", and
    // 6005 s is 100 * 60 + 5, "100:05". White space is trimmed at both ends, so the last row is
    // left with an empty text.
    const Row rows[] = {
        { { 65.4, 70, "  Open the settings.\n" }, false, "01:05", "Open the settings." },
        { { 6005, 6010, "Late passage" }, true, "100:05", "Late passage" },
        { { 3, 4, " \n\t " }, false, "00:03", "" },
    };
    for (const auto& row : rows) {
        TranscriptPassage passage { row.segment, row.active, [] {}, nullptr };
        EXPECT_EQ(passage.timeLabel(), row.chip);
        EXPECT_EQ(passage.shownText(), row.text);
        auto host = show(passage);
        AccessibilityQuery query(*host);
        const auto chip = query.find(std::string("Play from ") + row.chip);
        ASSERT_TRUE(chip) << row.chip;
        // The time inside the chip is an element of its own, found by the bare label; it carries
        // the text colour, while the chip element carries the fill.
        const auto chipText = query.find(row.chip);
        ASSERT_TRUE(chipText && chipText->foregroundColor);
        EXPECT_TRUE(colorNear(*chipText->foregroundColor, row.active ? TranscriptPassage::activeColor : TranscriptPassage::chipColor));
        // The chip's first drawn colour is its grey capsule.
        ASSERT_TRUE(chip->foregroundColor);
        EXPECT_TRUE(colorNear(*chip->foregroundColor, TranscriptPassage::chipFill));
        // The text view has to exist even for the row whose text is empty.
        auto* text = firstOfType<ui::SelectableTextView>(*host);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), row.text);
        // The text starts 14 points after the chip, on the chip's first baseline.
        const auto chipFrame = frameOf(*host, "chip");
        const auto textFrame = frameOf(*host, "text");
        EXPECT_NEAR(textFrame.x, chipFrame.x + chipFrame.width + 14, 1e-6);
        // An empty text gives no label to search for and no line whose baseline could be compared.
        if (!std::string(row.text).empty()) {
            const auto label = query.find(row.text);
            ASSERT_TRUE(label);
            ASSERT_TRUE(label->foregroundColor);
            EXPECT_TRUE(colorNear(*label->foregroundColor, row.active ? TranscriptPassage::activeColor : TranscriptPassage::textColor));
            auto& chipView = viewWithId(*host, "chip");
            auto& textView = viewWithId(*host, "text");
            // A first baseline is measured from the top of its own view, so each frame's y is
            // added before the two are compared.
            EXPECT_NEAR(chipFrame.y + chipView.firstBaseline({ chipFrame.width, chipFrame.height }),
                textFrame.y + textView.firstBaseline({ textFrame.width, textFrame.height }), 0.5);
        }
    }
}

TEST_F(TranscriptPassageTest, OnlyTheChipSeeksAndSelectedTextIsCopied)
{
    int seeks = 0;
    auto pasteboard = std::make_shared<platform::PasteboardModel>();
    // The segment has a space at each end, so the copies below also show that the trimmed text is
    // what gets selected.
    TranscriptPassage passage { { 12, 20, " Click the blue button " }, true, [&seeks] { ++seeks; }, pasteboard };
    auto host = show(passage);
    // Mouse and key events go in at the panel, not at the views, so the test also covers which
    // view receives them.
    auto& panel = *panels.back();

    const auto chip = frameOf(*host, "chip");
    const auto chipCentre = clickAt(chip.x + chip.width / 2, chip.y + chip.height / 2, height);
    panel.sendMouseDown(chipCentre);
    panel.sendMouseUp(chipCentre);
    EXPECT_EQ(seeks, 1);

    // Dragging across the whole line selects it without seeking; Control+C copies it.
    const auto text = frameOf(*host, "text");
    const double middle = text.y + 8;
    panel.sendMouseDown(clickAt(text.x + 0.5, middle, height));
    panel.sendMouseDragged(clickAt(text.x + 100, middle, height));
    // 360 + 50 = 410 lies beyond the right edge of the view, so a drag that ends outside it must
    // still select up to the end of the text.
    panel.sendMouseDragged(clickAt(width + 50, middle, height));
    panel.sendMouseUp(clickAt(width + 50, middle, height));
    EXPECT_EQ(seeks, 1);
    auto* selectable = firstOfType<ui::SelectableTextView>(*host);
    ASSERT_NE(selectable, nullptr);
    EXPECT_EQ(selectable->selectedText(), "Click the blue button");
    panel.sendKeyDown({ ui::SelectableTextView::copyKeyCode, "c", platform::ModifierFlags::control });
    EXPECT_EQ(pasteboard->string(), "Click the blue button");
    // One copy clears the pasteboard once; the unsuccessful copy further down is judged by the
    // string that stays.
    EXPECT_EQ(pasteboard->clearCount(), 1u);

    // A drag backwards from the end selects a tail; the copy replaces the clipboard.
    panel.sendMouseDown(clickAt(width + 50, middle, height));
    panel.sendMouseDragged(clickAt(text.x + 0.5, middle, height));
    panel.sendMouseUp(clickAt(text.x + 0.5, middle, height));
    // This drag runs from the end back to the start, so it yields the same whole text as the
    // forward one. The tail is set with select() on the next line.
    EXPECT_EQ(selectable->selectedText(), "Click the blue button");
    // The text has 21 characters, so the range runs from 15 to 21 and holds "button".
    selectable->select(selectable->text().size() - 6, selectable->text().size());
    // Command+C must copy just as Control+C did above.
    panel.sendKeyDown({ ui::SelectableTextView::copyKeyCode, "c", platform::ModifierFlags::command });
    EXPECT_EQ(pasteboard->string(), "button");

    // A click in the text empties the selection: nothing to copy, the clipboard stays.
    panel.sendMouseDown(clickAt(text.x + 10, middle, height));
    panel.sendMouseUp(clickAt(text.x + 10, middle, height));
    EXPECT_EQ(selectable->selectedText(), "");
    panel.sendKeyDown({ ui::SelectableTextView::copyKeyCode, "c", platform::ModifierFlags::control });
    EXPECT_EQ(pasteboard->string(), "button");
    EXPECT_EQ(seeks, 1);

    // The chip seeks also while text is selected.
    selectable->select(0, 5);
    panel.sendMouseDown(chipCentre);
    panel.sendMouseUp(chipCentre);
    EXPECT_EQ(seeks, 2);
}
