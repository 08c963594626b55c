// The screenshot seekbar, its blocks and the timeline zoom: geometry, seeking, accessibility and
// the re-centring of the playhead when the coarse step k changes.

#include "OrvekNative/Review/ScreenshotSeekbar.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "OrvekNative/Review/TimelineZoom.h"
#include "DesignControlsTestSupport.h"
#include "Platform/UI/AccessibilityQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace orvek;
using orvek::testing::DesignControlsTest;
using platform::AccessibilityAdjustment;
using platform::AccessibilityQuery;
using platform::GraphicsRect;
namespace ui = orvek::platform::ui;

namespace {

// The file name and the remaining arguments are fixed, since these tests depend on time, kind, the
// AI flag and the repeated times alone. repeatedAt lists further moments at which the same capture
// appears again.
Capture seekbarCapture(double time, CaptureKind kind = CaptureKind::manual, std::optional<bool> aiSelected = std::nullopt,
    std::optional<std::vector<double>> repeatedAt = std::nullopt)
{
    Capture capture(time, std::nullopt, "capture.jpg", kind, 1, {});
    capture.aiSelected = aiSelected;
    capture.repeatedAt = std::move(repeatedAt);
    return capture;
}

// Derives the intervals from the captures and the same duration the seekbar gets, so blocks and
// time scale agree. seek is left unset; a test that presses, drags or adjusts sets its own.
ScreenshotSeekbar seekbarOf(const std::vector<Capture>& captures, double duration, double time = 0, double zoom = 1)
{
    ScreenshotSeekbar seekbar;
    seekbar.intervals = ReviewTimeline::intervals(captures, duration);
    seekbar.duration = duration;
    seekbar.time = time;
    seekbar.zoom = zoom;
    return seekbar;
}

} // namespace

class ScreenshotSeekbarTest : public DesignControlsTest {
protected:
    static constexpr double width = 300;

    // A host showing `seekbar` (re-read at every rebuild) 300 wide and 86 high.
    std::shared_ptr<ui::ViewHost> show(const ScreenshotSeekbar& seekbar)
    {
        // The builder below reads this member and not the argument, so a test can change current
        // and request a rebuild to see the new state. The fixture has to outlive the host, because
        // the builder captures this.
        current = seekbar;
        return showIn({ width, ScreenshotSeekbar::height }, [this] { return current.body(); }, ui::ColorScheme::dark);
    }
    ScreenshotSeekbar current;
};

TEST_F(ScreenshotSeekbarTest, BlocksLeadInAndPlayheadFollowTheGeometry)
{
    // Only 0.001 s apart: the block between them would be 0.005 points wide, which exercises the
    // minimum width of 2.
    const auto first = seekbarCapture(10);
    const auto second = seekbarCapture(10.001);
    struct Row {
        const char* name;
        ScreenshotSeekbar seekbar;
        std::optional<GraphicsRect> leadIn;
        std::vector<GraphicsRect> blocks;
        GraphicsRect playhead;
    };
    auto sameInstantA = seekbarCapture(20);
    auto sameInstantB = seekbarCapture(20);
    // A block runs from its start to the next start less a gap of 2 points, so a full canvas of
    // 300 gives 298. At 300 points for 60 s, a capture at 10 s starts at 50 and leaves a lead-in
    // of 48. The playhead is 1 point wide and kept inside the canvas: at 60 s it stops at 299, or
    // at 599 when zoom 2 makes the canvas 600 wide. Two captures at 20 s share one block from 100,
    // 200 - 2 = 198 wide.
    const Row rows[] = {
        { "no captures: one lead-in over the whole canvas", seekbarOf({}, 60), GraphicsRect { 0, 43, 298, 31 }, {},
            { 0, 21.5625, 1, 64 } },
        { "first capture at 0: no lead-in", seekbarOf({ seekbarCapture(0) }, 60), std::nullopt, { { 0, 43, 298, 31 } },
            { 0, 21.5625, 1, 64 } },
        { "duration 0: nothing, span 0.1, playhead at the left", seekbarOf({}, 0), std::nullopt, {},
            { 0, 21.5625, 1, 64 } },
        { "a 2-point block", seekbarOf({ first, second }, 60, 30),
            GraphicsRect { 0, 43, 48, 31 },
            { { 50, 43, 2, 31 }, { 300 * 10.001 / 60, 43, 300 * 49.999 / 60 - 2, 31 } }, { 150, 21.5625, 1, 64 } },
        { "playhead at the end stays 1 inside", seekbarOf({ seekbarCapture(0) }, 60, 60), std::nullopt,
            { { 0, 43, 298, 31 } }, { 299, 21.5625, 1, 64 } },
        { "zoom 2 doubles the canvas", seekbarOf({ seekbarCapture(30) }, 60, 60, 2), GraphicsRect { 0, 43, 298, 31 },
            { { 300, 43, 298, 31 } }, { 599, 21.5625, 1, 64 } },
        { "two captures at one instant: one block", seekbarOf({ sameInstantA, sameInstantB }, 60),
            GraphicsRect { 0, 43, 98, 31 }, { { 100, 43, 198, 31 } }, { 0, 21.5625, 1, 64 } },
    };
    for (const auto& row : rows) {
        const auto geometry = row.seekbar.geometry(width);
        EXPECT_EQ(row.seekbar.leadInFrame(geometry), row.leadIn) << row.name;
        const auto blocks = row.seekbar.blockFrames(geometry);
        ASSERT_EQ(blocks.size(), row.blocks.size()) << row.name;
        // x and width are compared with a tolerance because the row with 10.001 s gives values
        // that are not exact in binary.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_NEAR(blocks[i].x, row.blocks[i].x, 1e-9) << row.name;
            EXPECT_NEAR(blocks[i].width, row.blocks[i].width, 1e-9) << row.name;
            EXPECT_EQ(blocks[i].y, 43) << row.name;
            EXPECT_EQ(blocks[i].height, 31) << row.name;
        }
        EXPECT_EQ(row.seekbar.playheadFrame(geometry), row.playhead) << row.name;

        // As laid out (zoom 1 rows: nothing scrolls).
        if (row.seekbar.zoom != 1)
            continue;
        // Checks that the laid-out views agree with the computed frames. Blocks are found by the
        // id of the interval at the same index, which relies on blockFrames keeping the order of
        // intervals.
        auto host = show(row.seekbar);
        if (row.leadIn)
            EXPECT_EQ(frameOf(*host, ScreenshotSeekbar::leadInId), *row.leadIn) << row.name;
        else
            EXPECT_EQ(host->content()->find(ScreenshotSeekbar::leadInId), nullptr) << row.name;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto laid = frameOf(*host, row.seekbar.intervals[i].id());
            EXPECT_NEAR(laid.x, row.blocks[i].x, 1e-6) << row.name;
            EXPECT_NEAR(laid.width, row.blocks[i].width, 1e-6) << row.name;
            EXPECT_EQ(laid.y, 43) << row.name;
        }
        EXPECT_EQ(frameOf(*host, ScreenshotSeekbar::playheadId), row.playhead) << row.name;
    }
    // The ruler of a zero duration is empty.
    EXPECT_TRUE(seekbarOf({}, 0).rulerLabels(seekbarOf({}, 0).geometry(width)).empty());
}

TEST_F(ScreenshotSeekbarTest, ARepeatedCaptureShowsOneAlikeBlockPerAppearance)
{
    // The first capture appears at 5, 20 and 40 s and the second at 10 s. Sorted by time that
    // makes four intervals, with the drawing between the first and second appearance of the
    // gesture.
    const auto seekbar = seekbarOf({ seekbarCapture(5, CaptureKind::gesture, std::nullopt, std::vector<double> { 20, 40 }),
                                       seekbarCapture(10, CaptureKind::drawing) },
        60);
    ASSERT_EQ(seekbar.intervals.size(), 4u);
    std::vector<std::string> titles;
    for (const auto& interval : seekbar.intervals)
        titles.push_back(TimelineSegment { interval }.title());
    EXPECT_EQ(titles, (std::vector<std::string> { "Gesture", "Draw", "Gesture", "Gesture" }));
    EXPECT_EQ(TimelineSegment { seekbar.intervals[2] }.accent(), TimelineSegment { seekbar.intervals[0] }.accent());
    // Repeated blocks look alike but need separate ids, since the views are looked up by id.
    EXPECT_NE(seekbar.intervals[0].id(), seekbar.intervals[2].id());
}

TEST_F(ScreenshotSeekbarTest, RulerLabelsDropTheLeadingDigitBelowTenMinutesAndKeepThirtyPointsFromTheEnd)
{
    const auto seekbar = seekbarOf({}, 7200);
    const auto geometry = seekbar.geometry(width);
    const auto labels = seekbar.rulerLabels(geometry);
    const auto marks = TimelineRuler::marks(7200, 1);
    ASSERT_EQ(labels.size(), marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // The last mark lies at x 300, the full width, and is pulled back to 270 so its text has
        // room. Labels and marks correspond one to one, and minor marks show a dot in place of a
        // time.
        EXPECT_EQ(labels[i].origin.x, std::min(geometry.x(marks[i].time), width - 30));
        EXPECT_EQ(labels[i].origin.y, 18);
        if (!marks[i].major) {
            EXPECT_EQ(labels[i].text, "·");
        }
    }
    EXPECT_EQ(labels.front().text, "0:00");
    // Minutes run on past 59 and do not turn into hours: 7200 s reads 120:00.
    EXPECT_EQ(labels.back().text, "120:00");
    EXPECT_EQ(labels.back().origin.x, 270);
    // 10 minutes keeps both digits, 5:30 loses one.
    ScreenshotSeekbar fine = seekbarOf({}, 700, 0, 8);
    bool sawTen = false;
    bool sawFiveThirty = false;
    // 700 s at zoom 8 has marks fine enough to include the half minute at 5:30 as well as the full
    // ten minutes.
    for (const auto& label : fine.rulerLabels(fine.geometry(width))) {
        sawTen = sawTen || label.text == "10:00";
        sawFiveThirty = sawFiveThirty || label.text == "5:30";
    }
    EXPECT_TRUE(sawTen);
    EXPECT_TRUE(sawFiveThirty);
}

TEST_F(ScreenshotSeekbarTest, PressingAndDraggingSeeksUnclampedAndThePlaybackClockClamps)
{
    auto seekbar = seekbarOf({ seekbarCapture(10) }, 60, 0, 1);
    std::vector<double> seeks;
    seekbar.seek = [&seeks](double t) { seeks.push_back(t); };
    auto host = show(seekbar);
    auto& panel = *panels.back();
    // At 300 points for 60 s each point is 0.2 s, so x 150 asks for 30 s, -30 for -6 s and 330 for
    // 66 s. The drag goes on outside the view and above the blocks, and letting go adds no fourth
    // seek.
    panel.sendMouseDown(clickAt(150, 60, ScreenshotSeekbar::height)); // on a block: reaches the seekbar
    panel.sendMouseDragged(clickAt(-30, 60, ScreenshotSeekbar::height));
    panel.sendMouseDragged(clickAt(330, 10, ScreenshotSeekbar::height));
    panel.sendMouseUp(clickAt(330, 10, ScreenshotSeekbar::height));
    ASSERT_EQ(seeks.size(), 3u);
    EXPECT_NEAR(seeks[0], 30, 1e-9);
    EXPECT_NEAR(seeks[1], -6, 1e-9);
    EXPECT_NEAR(seeks[2], 66, 1e-9);

    // The second half passes the same out-of-range targets to the playback clock. The seekbar
    // reports where the pointer is, and the limit to 0...60 is applied here.
    Session session;
    session.duration = 60;
    auto playback = std::make_shared<SessionPlayback>();
    // The folder does not exist; the 60 s used for clamping come from the session itself.
    playback->load(session, "/nonexistent-orvek-session");
    for (const auto& [target, clamped] : std::vector<std::pair<double, double>> { { -6, 0 }, { 66, 60 } }) {
        playback->seek(target);
        EXPECT_EQ(playback->time.get(), clamped);
    }
}

TEST_F(ScreenshotSeekbarTest, AccessibilityReadsTheTimeAndStepsFiveSecondsClampedByTheClock)
{
    Session session;
    session.duration = 60;
    auto playback = std::make_shared<SessionPlayback>();
    playback->load(session, "/nonexistent-orvek-session");
    struct Row {
        double time;
        AccessibilityAdjustment adjustment;
        const char* value;
        double after;
    };
    // A step is 5 s: 57 + 5 = 62 is cut to 60, 2 - 5 = -3 becomes 0, and 30 becomes 35 untouched.
    // The spoken value is read before the step, so it shows the starting time.
    const Row rows[] = {
        { 57, AccessibilityAdjustment::increment, "00:57 of 01:00", 60 },
        { 2, AccessibilityAdjustment::decrement, "00:02 of 01:00", 0 },
        { 30, AccessibilityAdjustment::increment, "00:30 of 01:00", 35 },
    };
    for (const auto& row : rows) {
        // Clock and seekbar are set to the same time separately, because the seekbar holds a plain
        // copy. Each row starts afresh and not from where the previous step left the clock.
        playback->seek(row.time);
        auto seekbar = seekbarOf({}, 60, row.time);
        seekbar.seek = [playback](double t) { playback->seek(t); };
        auto host = show(seekbar);
        AccessibilityQuery query(*host);
        const auto element = query.find("Playback timeline");
        ASSERT_TRUE(element);
        EXPECT_EQ(element->value, row.value);
        EXPECT_TRUE(element->adjustable);
        // Children are ignored: the blocks and the lead-in are not elements of their own.
        EXPECT_FALSE(query.find("No screenshot"));
        EXPECT_TRUE(query.adjust("Playback timeline", row.adjustment));
        EXPECT_EQ(playback->time.get(), row.after) << row.value;
    }
}

TEST_F(ScreenshotSeekbarTest, ThePlayheadRecentresOnlyWhenKChangesAndHidesWhenScrolledAway)
{
    // Zoom 4: the canvas is 1200 wide; k counts sixths of the visible width (50 points).
    current = seekbarOf({ seekbarCapture(1) }, 60, 40, 4);
    auto host = showIn({ width, ScreenshotSeekbar::height }, [this] { return current.body(); }, ui::ColorScheme::dark);
    auto& scroll = viewWithId(*host, "seekbar-scroll");
    // First display: no scroll, although k is 16; the playhead at 800 is out of view.
    EXPECT_EQ(scroll.scrollOffset().x, 0);
    EXPECT_EQ(host->content()->find("visible-playhead"), nullptr);

    int scrolls = 0;
    int kChanges = 0;
    double offset = scroll.scrollOffset().x;
    // k is the trunc(t / 60 x 24) of the note further down, where 24 is zoom 4 times 6 steps per
    // visible width. At 40 s it is 16.
    std::int64_t k = current.scrollStep();
    for (int tick = 0; tick < 100; ++tick) {
        // Runs from 40 to 49.9 s in steps of 0.1. With 2.5 s to each k, the changes fall around
        // 42.5, 45 and 47.5 s, and the one at 50 s is not reached.
        current.time = 40 + tick * 0.1;
        host->setNeedsRebuild();
        host->layoutSubtreeIfNeeded();
        // Looked up by id after the rebuild, so the check does not depend on the earlier view
        // having survived it.
        const auto now = viewWithId(*host, "seekbar-scroll").scrollOffset().x;
        if (now != offset)
            ++scrolls;
        if (current.scrollStep() != k) {
            ++kChanges;
            const double x = current.geometry(width).x(current.time);
            // Centres the 1-point playhead in the visible 300 points and keeps the offset between
            // 0 and 900. Near 42.5 s the playhead is at about 850, which gives an offset of about
            // 700.5.
            EXPECT_NEAR(now, std::clamp(x + 0.5 - width / 2, 0.0, 1200 - width), 1e-6) << "tick " << tick;
        } else {
            // Between changes of k the offset must not move at all, hence the exact comparison;
            // the playhead then travels across a canvas that stands still.
            EXPECT_EQ(now, offset) << "tick " << tick;
        }
        offset = now;
        k = current.scrollStep();
    }
    // Time moved 10 s: k = trunc(t / 60 × 24) moved three times (16 → 19).
    EXPECT_EQ(kChanges, 3);
    EXPECT_EQ(scrolls, 3);
    const auto visible = frameOf(*host, "visible-playhead");
    // The visible playhead is placed relative to the window onto the canvas. At 49.9 s it is at
    // 998 on the canvas, and with the offset of about 800.5 from the last centring it shows near
    // 197.5.
    EXPECT_NEAR(visible.x, current.geometry(width).x(current.time) - offset, 1e-6);
    EXPECT_EQ(visible.width, 1);
    EXPECT_EQ(visible.height, 64);

    // Scrolled away by hand: the visible playhead goes; the next change of k brings it back.
    panels.back()->sendScrollWheel({ { 10, 40 }, 2000, 0, 0 });
    host->layoutSubtreeIfNeeded();
    // With the offset at 0 the visible part ends at 300 while the playhead is still at 998, so it
    // is not built.
    EXPECT_EQ(viewWithId(*host, "seekbar-scroll").scrollOffset().x, 0);
    EXPECT_EQ(host->content()->find("visible-playhead"), nullptr);
    // At 50 s k goes from 19 to 20, which scrolls again. The playhead at 1000 gives an offset of
    // 850.5, still within the limit of 900.
    current.time = 50;
    host->setNeedsRebuild();
    host->layoutSubtreeIfNeeded();
    EXPECT_NE(host->content()->find("visible-playhead"), nullptr);
}

class TimelineSegmentTest : public DesignControlsTest { };

TEST_F(TimelineSegmentTest, TitleDurationAccentAndLabelFollowTheCapture)
{
    struct Row {
        CaptureKind kind;
        std::optional<bool> ai;
        double start, end;
        const char* title;
        const char* duration;
        const char* label;
        bool aiAccent;
    };
    // Durations are cut to whole seconds, not rounded: 12.8 gives 12s, and 60.99 - 1 = 59.99 gives
    // 59s. An end before the start gives 0s and no negative number. An AI flag of true outranks
    // the kind for title, label and accent, while false behaves like an absent flag.
    const Row rows[] = {
        { CaptureKind::manual, std::nullopt, 0, 12.8, "Screenshot", "12s", "Screenshot", false },
        { CaptureKind::automatic, false, 3, 3, "Screenshot", "0s", "Screenshot", false },
        { CaptureKind::drawing, std::nullopt, 5, 4, "Draw", "0s", "Draw", false },
        { CaptureKind::gesture, std::nullopt, 1, 60.99, "Gesture", "59s", "Gesture", false },
        { CaptureKind::gesture, true, 0, 1.5, "AI added", "1s", "AI-added screenshot, verified against dictation", true },
    };
    for (const auto& row : rows) {
        TimelineSegment segment { { seekbarCapture(row.start, row.kind, row.ai), row.start, row.end } };
        EXPECT_EQ(segment.title(), row.title);
        EXPECT_EQ(segment.durationLabel(), row.duration);
        EXPECT_EQ(segment.accessibilityLabel(), row.label);
        EXPECT_EQ(segment.accent(), row.aiAccent ? TimelineSegment::aiAccent : Design::accent());
        auto host = showIn({ 120, 31 }, [segment] { return segment.body(); }, ui::ColorScheme::dark);
        EXPECT_TRUE(AccessibilityQuery(*host).find(row.label)) << row.title;
        // Resting fill 0.13, 0.28 while hovered.
        auto fill = segment.accent();
        fill.alpha = 0.13;
        EXPECT_TRUE(orvek::testing::colorNear(firstFill(*host), fill)) << row.title;
        // The pointer goes to the middle of the 120 x 31 segment. The layout pass after it comes
        // before the fill is read again, so that the hovered look is in place.
        panels.back()->sendMouseMoved(clickAt(60, 15, 31));
        host->layoutSubtreeIfNeeded();
        fill.alpha = 0.28;
        EXPECT_TRUE(orvek::testing::colorNear(firstFill(*host), fill)) << row.title;
    }
}

class TimelineZoomTest : public DesignControlsTest { };

TEST_F(TimelineZoomTest, TrackValueAndKnobAtTheDefaultSize)
{
    // A width of 36 leaves a track of 29, and a width too small for a track still gives 1, which
    // keeps the division by the track length defined.
    EXPECT_EQ(TimelineZoom::trackLength(36), 29);
    EXPECT_EQ(TimelineZoom::trackLength(3), 1);
    struct Row {
        double x;
        double value;
    };
    // The track starts at x 4 and its 29 points cover the seven steps from 1 to 8. So 4 is 1, 33
    // is 8, and 2.5 steps of 29/7 points past the start is 3.5. Positions beyond either end take
    // the nearest limit.
    for (const auto& row : { Row { -20, 1 }, Row { 4, 1 }, Row { 33, 8 }, Row { 200, 8 }, Row { 4 + 29.0 / 7 * 2.5, 3.5 } })
        EXPECT_NEAR(TimelineZoom::valueAt(row.x, 36), row.value, 1e-9) << row.x;
    // The knob's offset counts from the start of the track, so it runs from 0 to 29 and not from 4
    // to 33.
    EXPECT_EQ(TimelineZoom::knobOffset(1, 36), 0);
    EXPECT_EQ(TimelineZoom::knobOffset(8, 36), 29);
    EXPECT_EQ(TimelineZoom::accessibilityValue(1), "1.0 times");
    EXPECT_EQ(TimelineZoom::accessibilityValue(2.5), "2.5 times");
}

TEST_F(TimelineZoomTest, DraggingAndAccessibilityStepsStayWithinOneToEight)
{
    double value = 1;
    // The builder and the change callback both refer to the local value: a drag writes it and the
    // next rebuild reads it back. It must therefore outlive the host.
    auto host = showIn({ 36, 24 }, [&value] { return TimelineZoom { value, [&value](double v) { value = v; } }.body(); },
        ui::ColorScheme::dark);
    auto& panel = *panels.back();
    panel.sendMouseDown(clickAt(1, 12, 24)); // left of the track's start
    EXPECT_EQ(value, 1);
    panel.sendMouseDragged(clickAt(90, 12, 24));
    EXPECT_EQ(value, 8);
    panel.sendMouseUp(clickAt(90, 12, 24));
    // value is a plain number that the host does not watch, so the knob moves only after a rebuild
    // has been requested and laid out.
    host->setNeedsRebuild();
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(frameOf(*host, "knob").x, 29);

    struct Row {
        double from;
        AccessibilityAdjustment adjustment;
        double to;
    };
    // A step is 1, and the result is limited after the step: 7.5 goes to 8 and not to 8.5, while
    // steps outwards from 1 and 8 leave the value unchanged.
    const Row rows[] = {
        { 8, AccessibilityAdjustment::increment, 8 },
        { 7.5, AccessibilityAdjustment::increment, 8 },
        { 1, AccessibilityAdjustment::decrement, 1 },
        { 3, AccessibilityAdjustment::decrement, 2 },
        { 1, AccessibilityAdjustment::increment, 2 },
    };
    for (const auto& row : rows) {
        value = row.from;
        host->setNeedsRebuild();
        host->layoutSubtreeIfNeeded();
        // The query is made after the rebuild, so that the adjustment starts from this row's value
        // and not from the previous result.
        AccessibilityQuery query(*host);
        ASSERT_TRUE(query.find("Timeline zoom"));
        EXPECT_TRUE(query.find("Timeline zoom")->adjustable);
        EXPECT_TRUE(query.adjust("Timeline zoom", row.adjustment));
        EXPECT_EQ(value, row.to) << row.from;
    }
    // The last row left the value at 2, so it is put back to 1 before the spoken text is checked
    // on the built control.
    value = 1;
    host->setNeedsRebuild();
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(AccessibilityQuery(*host).find("Timeline zoom")->value, "1.0 times");
}
