/*
 * Checks that a gesture repeated on an unchanged screen leads back to the one registered before,
 * and when the history shows the live session. The deduplicator tests register a rectangle with a
 * flat scene signature and a patterned grey thumbnail under an ID, then ask duplicate() with the
 * same or altered inputs; it answers with that ID or with nothing. The last test is a truth table
 * that uses none of this setup.
 */
#include "CaptureCore/Frames/GestureDeduplicator.h"

#include "CaptureCore/Frames/ScreenSceneClusterer.h"
#include "CaptureCore/Session/HistoryPresentation.h"

#include <gtest/gtest.h>

using namespace orvek;
using platform::UUID;
using Kind = GestureHighlight::Kind;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Edges at 0.25 and 0.75 of the display fall on columns 80 and 240 and rows 45 and 135 of the 320
// × 180 thumbnail. The code below has these numbers written in, so they must change together with
// this box.
const GestureHighlight marked { Kind::rectangle, { { 0.25, 0.25 }, { 0.5, 0.5 } }, {}, {} };

Bytes scene(std::uint8_t value = 90)
{
    return Bytes(ScreenSceneClusterer::signatureSize, value);
}

Bytes detail()
{
    Bytes bytes(GestureDeduplicator::detailSize);
    // Values stay below 200, so the largest raise used here, 19 levels, ends at 218 at most and
    // cannot wrap past 255.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7 % 200);
    return bytes;
}

// The detail thumbnail with the first `count` pixels of the marked region (rows 45..134, columns
// 80..239: 14,400 pixels) raised by `by` grey levels.
Bytes changedInRegion(int count, int by)
{
    Bytes bytes = detail();
    for (int i = 0; i < count; ++i) {
        // The region's rows are 160 pixels long: i = 160 starts its second row, at (45 + 1) * 320
        // + 80 = 14,800.
        const std::size_t index = std::size_t(45 + i / 160) * 320 + std::size_t(80 + i % 160);
        bytes[index] = std::uint8_t(bytes[index] + by);
    }
    return bytes;
}

} // namespace

TEST(GestureDeduplicatorTest, FindsTheSameTargetOnAnUnchangedScreen)
{
    const UUID earlier = UUID::generate();
    struct Case {
        const char* name;
        std::uint32_t display;
        GestureHighlight shape;
        Bytes scene, detail;
        bool expected;
    };
    // Each failing case differs from the registered entry in one input, which shows that this
    // input alone rules out a match.
    const Case cases[] = {
        { "unchanged", 1, marked, scene(), detail(), true },
        { "another display", 2, marked, scene(), detail(), false },
        { "another target", 1, { Kind::ellipse, marked.bounds, {}, {} }, scene(), detail(), false },
        { "another scene", 1, marked, scene(120), detail(), false },
        { "a scene of the wrong size", 1, marked, Bytes(100, 90), detail(), false },
        { "a detail of the wrong size", 1, marked, scene(), Bytes(GestureDeduplicator::detailSize - 1), false },
        { "1 % of the region changed", 1, marked, scene(), changedInRegion(144, 19), true },
        { "2 % of the region changed", 1, marked, scene(), changedInRegion(288, 19), false },
        { "all of it by 18 levels: mean too high", 1, marked, scene(), changedInRegion(14400, 18), false },
        { "all of it by 2 levels", 1, marked, scene(), changedInRegion(14400, 2), true },
    };
    for (const Case& c : cases) {
        GestureDeduplicator deduplicator;
        deduplicator.register_(earlier, 1, marked, scene(), detail());
        EXPECT_EQ(deduplicator.duplicate(c.display, c.shape, c.scene, c.detail),
            c.expected ? std::optional(earlier) : std::nullopt)
            << c.name;
    }
}

TEST(GestureDeduplicatorTest, ComparesTheUnionOfBothBoxesOnly)
{
    GestureDeduplicator deduplicator;
    const UUID earlier = UUID::generate();
    deduplicator.register_(earlier, 1, marked, scene(), detail());

    // Everything outside the marked box changed: no matter.
    Bytes outside = detail();
    for (std::size_t row = 0; row < 180; ++row)
        for (std::size_t column = 0; column < 320; ++column)
            if (row < 45 || row >= 135 || column < 80 || column >= 240)
                outside[row * 320 + column] = 255;
    EXPECT_EQ(deduplicator.duplicate(1, marked, scene(), outside), earlier);

    // A slightly larger box of the same target reaches into the change.
    const GestureHighlight larger { Kind::rectangle, { { 0.2, 0.2 }, { 0.6, 0.6 } }, {}, {} };
    // This box spans 0.2 to 0.8, about columns 64 to 255 and rows 36 to 143. Some 6,336 of its
    // 20,736 pixels lie outside the marked box and were altered, far more than the 1 % that still
    // matches.
    EXPECT_EQ(deduplicator.duplicate(1, larger, scene(), outside), std::nullopt);
}

TEST(GestureDeduplicatorTest, ReturnsTheNewestMatchAndKeepsSixtyFour)
{
    GestureDeduplicator deduplicator;
    std::vector<UUID> ids;
    // The entries differ in their display, so a lookup by display tells which of them survived. 65
    // is one more than the deduplicator keeps.
    for (std::uint32_t display = 0; display < 65; ++display) {
        ids.push_back(UUID::generate());
        deduplicator.register_(ids.back(), display, marked, scene(), detail());
    }
    EXPECT_EQ(deduplicator.count(), 64u);
    EXPECT_EQ(deduplicator.duplicate(0, marked, scene(), detail()), std::nullopt) << "the first entry was dropped";
    EXPECT_EQ(deduplicator.duplicate(1, marked, scene(), detail()), ids[1]);

    const UUID newer = UUID::generate();
    deduplicator.register_(newer, 1, marked, scene(), detail());
    EXPECT_EQ(deduplicator.duplicate(1, marked, scene(), detail()), newer);
}

TEST(HistoryPresentationTest, ShowsTheLiveSessionWhileRecordingOrBusy)
{
    const UUID active = UUID::generate();
    const UUID other = UUID::generate();
    struct Case {
        bool recording, busy;
        std::optional<UUID> activeID, selectedID;
        bool expected;
    };
    // Being busy shows the live session even when a session is selected. Recording does so with
    // nothing selected, but gives way to another selected session.
    const Case cases[] = {
        { false, false, active, std::nullopt, false },
        { false, false, active, active, false },
        { true, false, std::nullopt, std::nullopt, true },
        { true, false, active, other, false },
        { true, false, std::nullopt, other, false },
        { false, true, active, active, true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryPresentation::showsLive(c.recording, c.busy, c.activeID, c.selectedID), c.expected)
            << c.recording << c.busy << c.activeID.has_value() << c.selectedID.has_value();
    }
}
