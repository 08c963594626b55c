// The HUD's action capsules: which items the capsule shows, its busy state, the waveform's
// timeline and heights, the glyph table, the metered capsule and the processing capsule.

#include "CaptureCore/Design/ActionWaveform.h"
#include "DesignControlsTestSupport.h"
#include "OrvekNative/Design/ActionCapsule.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "Platform/UI/AccessibilityQuery.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvek;
using orvek::testing::colorNear;
using orvek::testing::designRgb;
using platform::AccessibilityQuery;
namespace ui = orvek::platform::ui;

namespace {

// The views of `root` drawn as a shape filled with `color`, in tree order.
void actionCapsuleShapes(platform::View& root, const platform::GraphicsColor& color, std::vector<platform::View*>& found)
{
    // Only a HostedView carries a node, so other views never match, but their subviews are still
    // walked below. The fill is compared exactly, so a caller must pass the same colour value the
    // shape was built with.
    if (auto* hosted = dynamic_cast<ui::HostedView*>(&root)) {
        const auto& node = hosted->node();
        if (node.kind == ui::Node::Kind::shape && node.fillColor && *node.fillColor == color)
            found.push_back(&root);
    }
    for (const auto& child : root.subviews())
        actionCapsuleShapes(*child, color, found);
}

// Adds up the root itself and every descendant whose own alpha equals the given value. Alpha is
// not multiplied down the tree, so a child inside a dimmed view counts only if it carries that
// alpha itself.
int actionCapsuleCountAlpha(const platform::View& root, double alpha)
{
    int count = root.alphaValue() == alpha ? 1 : 0;
    for (const auto& child : root.subviews())
        count += actionCapsuleCountAlpha(*child, alpha);
    return count;
}

// A capsule at `level` without a cancel button.
ActionCapsule actionCapsuleAt(double level)
{
    ActionCapsule capsule;
    capsule.level = level;
    return capsule;
}

} // namespace

// Fixture that puts a capsule's content in a real host and panel, then checks it through the view
// tree, the accessibility elements and mouse events. The newest panel is the last in the shared
// list, which click() depends on.
class ActionCapsuleTest : public orvek::testing::DesignControlsTest {
protected:
    // The anchor is reached through a static call rather than owned by a test, so one still
    // showing after a press is hidden here and does not carry over to the next test.
    ~ActionCapsuleTest() override
    {
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
    }

    // Builds a dark host of the given size and lays it out before returning. The content is kept
    // as a builder, so anything it captures by reference must outlive the host. The panel is made
    // only after the motion setting is in place and stays in the panel list.
    std::shared_ptr<ui::ViewHost> show(std::function<ui::Element()> content, platform::GraphicsSize size = { 200, 60 },
        bool reduceMotion = false)
    {
        auto host = ui::ViewHost::create({ 0, 0, size.width, size.height }, std::move(content));
        auto environment = host->environment();
        environment.colorScheme = ui::ColorScheme::dark;
        host->setEnvironment(environment);
        // The system's setting reaches the host through its panel's application windows.
        windows->setReducesMotion(reduceMotion);
        panels.push_back(panelWith(host));
        host->layoutSubtreeIfNeeded();
        return host;
    }

    // The drawn heights of the waveform's bars, left to right.
    std::vector<double> barHeights(ui::ViewHost& host)
    {
        // Lays out first so that a level or clock change since the last call shows in the frames
        // read below.
        host.layoutSubtreeIfNeeded();
        std::vector<platform::View*> bars;
        actionCapsuleShapes(host, ActionCapsule::barColor(), bars);
        // Tree order need not be screen order, and each bar's bounds are in its own coordinates,
        // so the x positions are converted to the host's before they are compared.
        std::sort(bars.begin(), bars.end(), [&](auto* a, auto* b) {
            return host.convert(a->bounds(), a).x < host.convert(b->bounds(), b).x;
        });
        std::vector<double> heights;
        for (auto* bar : bars) {
            EXPECT_EQ(bar->frame().width, ActionCapsule::barWidth);
            heights.push_back(bar->frame().height);
        }
        return heights;
    }

    // Presses the centre of the element with this label. The events go to the newest panel, so the
    // host must be the one shown last. A missing label ends only this helper, and the calling test
    // runs on with its failure recorded.
    void click(ui::ViewHost& host, const std::string& label)
    {
        host.layoutSubtreeIfNeeded();
        const auto element = AccessibilityQuery(host).find(label);
        ASSERT_TRUE(element) << label;
        const auto frame = element->frame;
        const auto at = clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2, host.frame().height);
        panels.back()->sendMouseDown(at);
        panels.back()->sendMouseUp(at);
    }
};

TEST_F(ActionCapsuleTest, ShowsCancelOnlyWhenGivenAndPressesReachTheirActions)
{
    // Both counters run across the two passes and are checked after the loop, so a press that
    // reached the wrong action would upset the totals.
    int cancels = 0;
    int stops = 0;
    for (bool withCancel : { false, true }) {
        SCOPED_TRACE(withCancel ? "with cancel" : "without cancel");
        auto host = show([&] {
            ActionCapsule capsule;
            capsule.level = 0;
            capsule.stopHint = "\u2318\u21e7S";
            capsule.stop = [&stops] { ++stops; };
            if (withCancel)
                capsule.cancel = [&cancels] { ++cancels; };
            return capsule.body();
        });
        const AccessibilityQuery query(*host);
        EXPECT_EQ(query.find("Cancel session").has_value(), withCancel);
        const auto waveform = query.find("Microphone activity");
        const auto stop = query.find("Stop");
        ASSERT_TRUE(waveform && stop);
        EXPECT_FALSE(query.find("Finishing session"));
        EXPECT_TRUE(stop->enabled);
        // The waveform is 53 × 14 and sits 4 points before the stop button's padded glyph.
        EXPECT_EQ(waveform->frame.width, 53);
        EXPECT_EQ(waveform->frame.height, 14);
        EXPECT_NEAR(stop->frame.x - (waveform->frame.x + waveform->frame.width), 4, 0.01);
        if (withCancel) {
            const auto cancel = query.find("Cancel session");
            EXPECT_NEAR(waveform->frame.x - (cancel->frame.x + cancel->frame.width), 4, 0.01);
            click(*host, "Cancel session");
        }
        click(*host, "Stop");
        // The content closure captures withCancel by reference, and that variable ends with this
        // pass, so the panel is dropped here instead of staying for the next one.
        panels.clear();
    }
    // Only the second pass has a cancel button to press, while stop is pressed in both, which
    // gives 1 and 2.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(stops, 2);
}

TEST_F(ActionCapsuleTest, BusyShowsTheSpinnerDimsBothButtonsAndIgnoresPresses)
{
    int presses = 0;
    auto host = show([&] {
        ActionCapsule capsule;
        // A level well above the quiet one would draw moving bars if the capsule were not busy, so
        // finding no bars below shows that busy takes precedence.
        capsule.level = 0.5;
        capsule.busy = true;
        // Both actions raise the same counter, so one check for zero covers both buttons.
        capsule.stop = [&presses] { ++presses; };
        capsule.cancel = [&presses] { ++presses; };
        return capsule.body();
    });
    const AccessibilityQuery query(*host);
    const auto finishing = query.find("Finishing session");
    ASSERT_TRUE(finishing);
    EXPECT_EQ(finishing->frame.height, 20);
    EXPECT_FALSE(query.find("Microphone activity"));
    EXPECT_FALSE(query.find("Cancel session")->enabled);
    EXPECT_FALSE(query.find("Stop")->enabled);
    EXPECT_TRUE(barHeights(*host).empty());
    // Exactly two views carry the disabled opacity, one for each button. Dimming the spinner or
    // the whole capsule as well would change the count.
    EXPECT_EQ(actionCapsuleCountAlpha(*host, HoverControlStyle::disabledOpacity), 2);
    // A disabled button is still an element with a frame, so these presses do land on it, and it
    // is the button that has to ignore them.
    click(*host, "Cancel session");
    click(*host, "Stop");
    EXPECT_EQ(presses, 0);
}

TEST_F(ActionCapsuleTest, WaveformIsStillAtTheQuietLevelAndMovesAboveIt)
{
    // The rules themselves.
    EXPECT_TRUE(ActionCapsule::waveformPaused(0.02, false));
    EXPECT_FALSE(ActionCapsule::waveformPaused(0.03, false));
    EXPECT_TRUE(ActionCapsule::waveformPaused(0.5, true));
    // Any fixed time will do, as long as the capsule and the waveform rule are asked for the same
    // instant.
    const double someTime = 123456.25;
    EXPECT_EQ(ActionCapsule::waveformHeights(0.02, false, someTime), std::vector<double>(10, 2));
    // At level 0.03 the capsule's heights are those of ActionWaveform for 0.36 and 1, each raised
    // to at least 2 points, so a moving bar never gets smaller than the still dots.
    auto expected = ActionWaveform::heights(someTime, 0.36, 1);
    for (auto& height : expected)
        height = std::max(height, 2.0);
    EXPECT_EQ(ActionCapsule::waveformHeights(0.03, false, someTime), expected);

    // Shown: at 0.02 ten 2-point dots that stay; at 0.03 bars that change as time passes.
    auto quiet = show([] { return actionCapsuleAt(0.02).body(); });
    EXPECT_EQ(barHeights(*quiet), std::vector<double>(10, 2));
    auto moving = show([] { return actionCapsuleAt(0.03).body(); });
    const auto before = barHeights(*moving);
    ASSERT_EQ(before.size(), 10u);
    bool changed = false;
    // Tries up to six steps of 1/24 second, a quarter of a second in all, and stops at the first
    // change, so a single step that happens to leave the heights equal does not fail the test.
    for (int step = 0; step < 6 && !changed; ++step) {
        advance(1.0 / 24);
        changed = barHeights(*moving) != before;
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(barHeights(*quiet), std::vector<double>(10, 2));
    // The bars drawn are the rule's heights at the wall clock's time since 2001.
    const double now = platform::SystemClock::shared()->date().timeIntervalSinceReferenceDate;
    // The heights are compared exactly, so the clock must not move between reading the time above
    // and laying out the bars here.
    EXPECT_EQ(barHeights(*moving), ActionCapsule::waveformHeights(0.03, false, now));
}

TEST_F(ActionCapsuleTest, ReduceMotionHoldsTheFrameZeroHeightsOfFullLoudness)
{
    // With reduced motion the time is ignored. A large value such as 99999 would give other
    // heights if it were used, while the numbers below are those of time zero.
    const auto heights = ActionCapsule::waveformHeights(0.5, true, 99999);
    ASSERT_EQ(heights.size(), 10u);
    EXPECT_NEAR(heights.front(), 9.377, 0.001);
    EXPECT_NEAR(heights.back(), 9.377, 0.001);
    // Covers indices 1 to 8: the eight inner bars stand at the full 14 points, and only the first
    // and last are shorter.
    for (std::size_t index = 1; index + 1 < heights.size(); ++index)
        EXPECT_NEAR(heights[index], 14, 0.001) << index;

    auto host = show([] { return actionCapsuleAt(0.5).body(); }, { 200, 60 }, true);
    const auto shown = barHeights(*host);
    // A whole second passes, far more than the steps that make a moving waveform change, and the
    // bars must stay as they were.
    advance(1);
    EXPECT_EQ(barHeights(*host), shown);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_NEAR(shown.front(), 9.377, 0.001);
    EXPECT_NEAR(shown[4], 14, 0.001);
}

TEST_F(ActionCapsuleTest, GlyphTableDefaultsAndCircles)
{
    const auto grey = designRgb(170, 170, 170);
    struct Row {
        const char* name;
        const char* symbol;
        platform::GraphicsColor color;
        bool circle;
    };
    // The last two rows are the fallback: an unlisted name and an empty one both give the grey
    // close symbol without a circle. That differs from widget-cancel only in the circle, so the
    // circle column tells a listed name from a default.
    const Row rows[] {
        { "widget-draw", "draw", grey, false },
        { "widget-screenshot", "screenshot.monitor", grey, false },
        { "widget-done", "check", Design::accent(), true },
        { "widget-cancel", "close", grey, true },
        { "widget-remove", "close", grey, true },
        { "widget-unknown", "close", grey, false },
        { "", "close", grey, false },
    };
    for (const auto& row : rows) {
        const auto entry = WidgetGlyph::entry(row.name);
        EXPECT_EQ(entry.symbol, row.symbol) << row.name;
        EXPECT_TRUE(colorNear(entry.color, row.color)) << row.name;
        EXPECT_EQ(entry.circle, row.circle) << row.name;
    }

    // Drawn: the done glyph in the accent on a grey circle; an unknown name has no circle.
    auto done = show([] { return WidgetGlyph { "widget-done", 20, std::nullopt }.body(); }, { 20, 20 });
    // The circle comes before the glyph in the tree, so the first fill found is the circle's grey
    // and not the accent.
    EXPECT_TRUE(colorNear(firstFill(*done), designRgb(57, 57, 57)));
    std::vector<platform::View*> circles;
    actionCapsuleShapes(*done, WidgetGlyph::circleColor(), circles);
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(circles[0]->frame().width, 20);
    auto unknown = show([] { return WidgetGlyph { "widget-unknown", 20, std::nullopt }.body(); }, { 20, 20 });
    // With no circle behind the glyph there is no fill to find, and the result is fully
    // transparent.
    EXPECT_TRUE(colorNear(firstFill(*unknown), { 0, 0, 0, 0 }));
}

TEST_F(ActionCapsuleTest, MeteredCapsuleFollowsEveryLevelAssignment)
{
    auto meter = std::make_shared<MicrophoneMeter>();
    // The host is shown once and shares the meter with the test. The bars must therefore follow
    // each assignment below without the content being shown again.
    auto host = show([meter] {
        return MeteredActionCapsule { meter, false, "", [] { }, [] { } }.body();
    });
    EXPECT_EQ(barHeights(*host), std::vector<double>(10, 2));
    meter->level = 0.5F;
    const double now = platform::SystemClock::shared()->date().timeIntervalSinceReferenceDate;
    // 0.5 has an exact value in both float and double, so the meter's level widens without
    // rounding and the heights can be compared for equality.
    EXPECT_EQ(barHeights(*host), ActionCapsule::waveformHeights(0.5, false, now));
    meter->level = 0.0F;
    EXPECT_EQ(barHeights(*host), std::vector<double>(10, 2));
    EXPECT_TRUE(AccessibilityQuery(*host).find("Cancel session"));
}

TEST_F(ActionCapsuleTest, ProcessingCapsuleWrapsToTwoLinesAndIsOneElement)
{
    const std::string longStatus
        = "Transcribing the narration, choosing keyframes and writing the session folder with every capture "
          "image, the prompt and the exports so that nothing is lost";
    // Zero marks the first pass, so the short status has to come first: its height is the base
    // against which the long one is measured.
    double oneLine = 0;
    for (const auto& status : { std::string("Saving…"), longStatus }) {
        // The width is held at 240 while the height is left to the text's own need, so a long
        // status wraps instead of being squeezed into the height offered.
        auto host = show([status] { return ProcessingCapsule { status }.body().fixedSize(false, true).frame(240, std::nullopt); },
            { 240, 120 });
        const AccessibilityQuery query(*host);
        const auto capsule = query.find(status);
        ASSERT_TRUE(capsule);
        // The spinner must not appear as an element of its own. The status text is the label of
        // the single element that stands for the whole capsule.
        EXPECT_FALSE(query.find("Loading"));
        EXPECT_EQ(query.elements().size(), 1u);
        EXPECT_GE(capsule->frame.height, ProcessingCapsule::minimumHeight);
        if (oneLine == 0) {
            oneLine = capsule->frame.height;
            EXPECT_EQ(oneLine, ProcessingCapsule::minimumHeight);
        } else {
            // Two lines of 13-point text: taller than one, never a third line.
            EXPECT_GT(capsule->frame.height, oneLine + 8);
            EXPECT_LT(capsule->frame.height, oneLine + 2 * 17);
        }
    }
}
