/*
 * These tests drive ViewHost from the outside: a body closure reads Published values, a layout
 * evaluates it into a tree of views, and the checks look at the views, logs or state that come
 * out. A change to an observed value or to state marks the host for a rebuild, and the layout that
 * follows does the work, so tests change something, lay out, and only then compare. The closures
 * capture the test's locals by reference, so those locals are declared before the host and outlive
 * it. Tests about input or windows put the host in a panel and send it mouse or wheel events.
 */
#include "Platform/UI/Scroller.h"
#include "Platform/UI/ViewRenderer.h"
#include "ViewTestSupport.h"

#include <optional>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::testing::ViewTestSupport;

namespace {

const GraphicsFont hostBody { "Inter", 13, GraphicsFont::Weight::regular, false, "" };
const GraphicsColor hostRed { 1, 0, 0, 1 };

// A component that shows and exposes a counter kept as state.
struct Counter {
    // Empty until the component has been evaluated once, so a test has to lay the host out before
    // it goes through this handle.
    std::optional<State<int>> state;

    // The closure keeps a pointer to this Counter, so the Counter must stay in place for as long
    // as a host may evaluate the element.
    Element element()
    {
        return component([this](Scope& scope) {
            // Each evaluation replaces the handle, so it refers to the state of the view evaluated
            // last. The 0 counts only for a new view: one that keeps its identity gets its old
            // value back.
            state.emplace(scope.state(0));
            return text(std::to_string(state->get()), hostBody);
        });
    }
};

} // namespace

class ViewHostTest : public ViewTestSupport { };

TEST_F(ViewHostTest, StateIsKeptByIdentityAndDroppedWhenTheViewLeaves)
{
    Published<int> leading(0);
    Published<bool> showCounter(true);
    Counter counter;
    // Has no id, unlike the other counter, so its place among the rows is all that identifies it.
    Counter anonymous;
    auto host = ViewHost::create({ 0, 0, 200, 200 }, [&] {
        std::vector<Element> rows;
        for (int i = 0; i < leading.get(); ++i)
            rows.push_back(text("row", hostBody));
        if (showCounter.get())
            rows.push_back(counter.element().id("counter"));
        rows.push_back(anonymous.element());
        return vstack(std::move(rows));
    });
    host->observe(leading);
    host->observe(showCounter);
    // The first layout runs the body and fills both handles, which the next lines dereference.
    host->layoutSubtreeIfNeeded();
    counter.state->set(5);
    anonymous.state->set(7);
    // Setting state only marks the host. The body runs again at the next layout.
    EXPECT_TRUE(host->needsRebuild()) << "setting state rebuilds the host";

    leading = 2; // two siblings inserted before both counters
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(counter.state->get(), 5) << "an identified view keeps its state when siblings come before it";
    // With no leading rows the anonymous counter is the child at index 1; two inserted rows move
    // it to index 3, where it starts from 0 and the 7 is gone.
    EXPECT_EQ(anonymous.state->get(), 0)
        << "a view identified by position alone is a new view at a new position";

    // The layout between the two assignments is needed: without it the body would never run with
    // the counter absent, and its state would have no reason to go.
    showCounter = false;
    host->layoutSubtreeIfNeeded();
    showCounter = true;
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(counter.state->get(), 0) << "the state left with the view";
}

TEST_F(ViewHostTest, KeyedTasksRestartOnANewKeyAndEndWithTheirView)
{
    Published<std::string> key("a");
    Published<bool> shown(true);
    std::vector<std::string> log;
    auto host = ViewHost::create({ 0, 0, 100, 100 }, [&] {
        // Without the component there is no scope to declare the task, which is what ends it. Both
        // branches give an Element because the lambda's return type is deduced.
        if (!shown.get())
            return Element();
        return component([&](Scope& scope) {
            // Copied, because the cancel closure runs after the key has moved on: reading the key
            // there would log "cancel b" for the task started with "a".
            const auto current = key.get();
            scope.task(current, [&log, current] {
                log.push_back("start " + current);
                // The task hands back its own cancellation, which runs when the key changes or the
                // view goes.
                return [&log, current] { log.push_back("cancel " + current); };
            });
            return color(hostRed);
        });
    });
    host->observe(key);
    host->observe(shown);
    host->layoutSubtreeIfNeeded();
    key = "a"; // same key: the task goes on
    host->layoutSubtreeIfNeeded();
    key = "b";
    host->layoutSubtreeIfNeeded();
    shown = false;
    host->layoutSubtreeIfNeeded();
    // The old task is cancelled before the new one starts, and the repeated "a" leaves no trace.
    EXPECT_EQ(log, (std::vector<std::string> { "start a", "cancel a", "start b", "cancel b" }));
}

TEST_F(ViewHostTest, ChangeObserversSkipTheFirstEvaluationAndSeeOldAndNewValues)
{
    Published<int> value(1);
    std::vector<std::pair<int, int>> changes;
    int notifications = 0;
    // Counts at the source, apart from the host, to tell a notification from a change: two
    // assignments notify twice but give one change.
    auto subscription = value.observe([&] { ++notifications; });
    auto host = ViewHost::create({ 0, 0, 100, 100 }, [&] {
        return component([&](Scope& scope) {
            scope.onChange<int>(
                value.get(), [&](const int& old, const int& now) { changes.emplace_back(old, now); });
            return Element();
        });
    });
    host->observe(value);
    host->layoutSubtreeIfNeeded();
    // The first evaluation has nothing to compare with, so it only records 1 as the old value.
    EXPECT_TRUE(changes.empty());
    value = 1;
    host->layoutSubtreeIfNeeded();
    value = 3;
    host->layoutSubtreeIfNeeded();
    // Assigning 1 again gives no pair. Assigning 3 gives one, with the 1 recorded before as its
    // old value.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>> { { 1, 3 } }));
    EXPECT_EQ(notifications, 2) << "every assignment notifies, also of an equal value";
}

TEST_F(ViewHostTest, TheEnvironmentFollowsTheApplicationWindowsAndModifiers)
{
    std::optional<ui::Environment> seen;
    auto host = ViewHost::create({ 0, 0, 100, 100 }, [&] {
        return component([&](Scope& scope) {
            // Copied out during evaluation, as the scope belongs to the evaluation. The modifiers
            // stand outside the component, so their values must already have come down to it here.
            seen = scope.environment();
            return Element();
        })
            .disabled(true)
            .foregroundColor(hostRed)
            .colorScheme(ColorScheme::dark);
    });
    // Set before the panel is made and the host laid out, so that the evaluation can pick both up.
    windows->setReducesMotion(true);
    windows->setComposited(true);
    auto panel = panelWith(host);
    host->layoutSubtreeIfNeeded();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->reduceMotion);
    EXPECT_TRUE(seen->composited);
    EXPECT_FALSE(seen->isEnabled);
    EXPECT_EQ(seen->foreground(), hostRed);
    EXPECT_EQ(seen->colorScheme, ColorScheme::dark);
}

TEST_F(ViewHostTest, TapsReachTheViewUnderThePointerThroughViewsThatTakeNoHits)
{
    std::vector<std::string> taps;
    Published<bool> enabled(true);
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // The two squares fill the host without a gap: left from x 0 to 100, right from 100 to
        // 200. The overlay covers both and would swallow the clicks if it took hits.
        return hstack({ color(hostRed).frame(100, 100).onTapGesture([&] { taps.push_back("left"); }),
                          color(hostRed).frame(100, 100).onTapGesture([&] { taps.push_back("right"); }) },
            VerticalAlignment::center, 0)
            .overlay(color({ 0, 0, 1, 0.5 }).allowsHitTesting(false))
            .disabled(!enabled.get());
    });
    host->observe(enabled);
    auto panel = panelWith(host);
    panel->sendMouseDown(clickAt(150, 50, 100));
    panel->sendMouseUp(clickAt(150, 50, 100));
    // Pressed on the left square and released on the right one: neither may count it as a tap.
    panel->sendMouseDown(clickAt(50, 50, 100));
    panel->sendMouseUp(clickAt(150, 50, 100)); // released outside: no tap
    // No layout is called after this assignment, yet the next click must already find the row
    // disabled.
    enabled = false;
    panel->sendMouseDown(clickAt(50, 50, 100));
    panel->sendMouseUp(clickAt(50, 50, 100));
    EXPECT_EQ(taps, (std::vector<std::string> { "right" }));
}

TEST_F(ViewHostTest, HoverFollowsThePointer)
{
    std::vector<bool> hovering;
    // The 50 × 50 square is centred in 200 × 100, so it covers x 75 to 125 and y 25 to 75.
    auto host = ViewHost::create({ 0, 0, 200, 100 },
        [&] { return color(hostRed).frame(50, 50).onHover([&](bool inside) { hovering.push_back(inside); }); });
    auto panel = panelWith(host);
    panel->sendMouseMoved(clickAt(10, 10, 100));
    panel->sendMouseMoved(clickAt(100, 50, 100));
    panel->sendMouseMoved(clickAt(10, 10, 100));
    // The first move, to (10, 10), is outside from the start and reports nothing. Only crossing
    // the edge calls back: in at (100, 50), out again at (10, 10).
    EXPECT_EQ(hovering, (std::vector<bool> { true, false }));
}

TEST_F(ViewHostTest, ScrollsToAnIdentifiedViewWithAnAnchor)
{
    auto host = ViewHost::create({ 0, 0, 100, 100 }, [&] {
        std::vector<Element> rows;
        for (int i = 0; i < 20; ++i)
            rows.push_back(color(hostRed).frame(100, 30).id("row" + std::to_string(i)));
        return scrollView(Axis::vertical, vstack(std::move(rows), HorizontalAlignment::center, 0))
            .id("scroll");
    });
    // The anchor names the same relative point in the row and in the visible area, and scrolling
    // brings the two together. No layout comes before this call, so it has to work on a host that
    // was just created.
    host->scrollTo("row10", { 0.5, 0 });
    EXPECT_NEAR(frameOf(*host, "row10").y, 0, 1e-9) << "the row's top at the top";
    // Twenty rows of 30 make 600 points in a view of 100. Row 10 centred leaves (100 - 30) / 2 =
    // 35 above it.
    host->scrollTo("row10", { 0.5, 0.5 });
    EXPECT_NEAR(frameOf(*host, "row10").y, 35, 1e-9) << "centred";
    // Row 19 starts at 570, but the offset ends at 600 - 100 = 500, which leaves the row at 70.
    host->scrollTo("row19", { 0.5, 0 });
    EXPECT_NEAR(frameOf(*host, "row19").y, 70, 1e-9) << "no further than the end of the content";

    auto panel = panelWith(host);
    // A delta of 40 takes the offset from 500 back to 460, so row 19 moves from 70 to 110.
    panel->sendScrollWheel({ { 50, 50 }, 0, 40, 0 });
    EXPECT_NEAR(frameOf(*host, "row19").y, 110, 1e-9) << "the wheel scrolls back by its delta";
}

TEST_F(ViewHostTest, AnchorPreferencesReachAnOverlayInItsOwnCoordinates)
{
    static const PreferenceKey<std::optional<Anchor>> markerKey { std::nullopt,
        [](std::optional<Anchor>& value, const std::optional<Anchor>& next) {
            // Without this check a later sibling that sets no anchor would erase the one already
            // found.
            if (next)
                value = next;
        } };
    // Adds up over the siblings: the two children give 1 + 1, reported once as 2 and not step by
    // step.
    static const PreferenceKey<int> count { 0, [](int& value, const int& next) { value += next; } };
    std::vector<int> counts;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        return vstack(
            { color(hostRed).frame(40, 10).preference(count, 1),
                color(hostRed)
                    .frame(20, 10)
                    .padding(5)
                    .anchorPreference<std::optional<Anchor>>(markerKey, [](Anchor anchor) { return anchor; })
                    .preference(count, 1) })
            .onPreferenceChange<int>(count, [&](const int& value) { counts.push_back(value); })
            .overlayPreferenceValue<std::optional<Anchor>>(
                markerKey, [](const std::optional<Anchor>& anchor, const GeometryProxy& geometry) {
                    if (!anchor)
                        return Element();
                    // The anchor resolves to the overlay's own coordinates. The overlay covers the
                    // 40 × 38 column, whose corner is at (80, 31), so the padded view is at (5,
                    // 18) here and at (85, 49) in the host.
                    const auto rect = geometry[*anchor];
                    // The outer frame spans the whole overlay and aligns to its top left, so that
                    // the offset counts from the origin. Centred, the rectangle would be shifted
                    // twice.
                    return color(hostRed)
                        .frame(rect.width, rect.height)
                        .offset(rect.x, rect.y)
                        .frame(geometry.size().width, geometry.size().height, alignment::topLeading)
                        .id("marker");
                });
    });
    host->layoutSubtreeIfNeeded();
    auto* marker = host->content()->find("marker");
    ASSERT_TRUE(marker);
    // The id is on the outer frame, so the rectangle is found two levels further down. A change to
    // the modifiers above changes this walk as well.
    const auto frame = host->convert(marker->subviews().front()->subviews().front()->bounds(),
        marker->subviews().front()->subviews().front().get());
    // The column is 40 × 38, centred in 200 × 100: the padded view (30 × 20) sits at (85, 49).
    EXPECT_EQ(frame, (GraphicsRect { 85, 49, 30, 20 }));
    EXPECT_EQ(counts, (std::vector<int> { 2 }));
}

TEST_F(ViewHostTest, AGeometryReaderSeesTheProposedSize)
{
    std::optional<GraphicsSize> seen;
    auto host = ViewHost::create({ 0, 0, 160, 90 }, [&] {
        return geometryReader([&](const GeometryProxy& geometry) {
            seen = geometry.size();
            return color(hostRed).frame(geometry.size().width / 2, 10).id("half");
        });
    });
    // The reader fills the 160 × 90 it is offered and puts its child at the top left instead of
    // centring it; half of 160 is 80.
    EXPECT_EQ(frameOf(*host, "half"), (GraphicsRect { 0, 0, 80, 10 }));
    EXPECT_EQ(seen, (GraphicsSize { 160, 90 }));
}

TEST_F(ViewHostTest, AViewOfOurOwnIsDismantledOnceWhenItsPlaceGoes)
{
    Published<bool> shown(true);
    std::vector<const View*> dismantled;
    const View* made = nullptr;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // Evaluated on each pass, also when the element is then left out. That alone must neither
        // make nor dismantle a view.
        auto own = hostedView(
            [&] {
                auto view = std::make_shared<View>(GraphicsRect {});
                // Kept for comparing addresses only, as the view may be gone by the time of the
                // check.
                made = view.get();
                return view;
            },
            {}, [&](View& view) { dismantled.push_back(&view); });
        return shown.get() ? zstack({ own.id("own") }) : zstack({});
    });
    host->observe(shown);
    host->layoutSubtreeIfNeeded();
    EXPECT_TRUE(dismantled.empty());
    shown = false;
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(dismantled, (std::vector<const View*> { made }));
    shown = true;
    host->layoutSubtreeIfNeeded();
    // Nothing else holds the host here, so the reset ends it and its views. The lists it writes to
    // are still alive.
    host.reset();
    EXPECT_EQ(dismantled.size(), 2u) << "the second view goes with the host";
}

TEST_F(ViewHostTest, ViewsOfOurOwnAreMadeOnceAndSizedByTheirParent)
{
    Published<int> generation(0);
    int made = 0;
    std::vector<int> updates;
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // Copied into the update closure, so each evaluation logs the generation it was built
        // with.
        const int current = generation.get();
        return hstack({ hostedView(
                            [&] {
                                ++made;
                                return std::make_shared<View>(GraphicsRect {});
                            },
                            [&updates, current](View&) { updates.push_back(current); })
                            .frame(60, 40)
                            .id("own"),
            foreignSurface("captureBeam").frame(30, 30).id("web") });
    });
    host->observe(generation);
    host->layoutSubtreeIfNeeded();
    generation = 1;
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(made, 1);
    // The update runs for the new view too, not only on later rebuilds: 0 from the first layout,
    // then 1.
    EXPECT_EQ(updates, (std::vector<int> { 0, 1 }));
    auto* own = host->content()->find("own");
    ASSERT_TRUE(own);
    // Steps from the frame that has the id down to the view the factory made. That view was
    // created with an empty rectangle, so 60 × 40 can only come from its parent.
    const auto& madeView = own->subviews().front()->subviews().front();
    EXPECT_EQ(madeView->frame(), (GraphicsRect { 0, 0, 60, 40 }));
    EXPECT_EQ(frameOf(*host, "web").width, 30);
}

TEST_F(ViewHostTest, AScrollerShowsTheVisiblePartAndHidesWhenAllFits)
{
    // Records the knob rectangles instead of painting them, so the test can check the geometry
    // without looking at pixels.
    class Knob : public Scroller {
    public:
        void drawKnob(GraphicsContext&, const GraphicsRect& knob) override { drawn.push_back(knob); }
        std::vector<GraphicsRect> drawn;
    };
    auto scroller = std::make_shared<Knob>();
    Published<int> rows(10);
    auto host = ViewHost::create({ 0, 0, 100, 100 }, [&] {
        std::vector<Element> column;
        for (int i = 0; i < rows.get(); ++i)
            column.push_back(color(hostRed).frame(100, 20).id("row" + std::to_string(i)));
        // The factory returns the same scroller each time, which lets the test hold on to the one
        // in use.
        return scrollView(Axis::vertical, vstack(std::move(column), HorizontalAlignment::center, 0))
            .scroller([&] { return scroller; });
    });
    host->observe(rows);
    // Ten rows of 20 make 200 points, of which 100 show. Row 9's bottom at the bottom of the view
    // is offset 100, the end of the range, hence proportion 0.5 and value 1.
    host->scrollTo("row9", { 0.5, 1 });
    EXPECT_EQ(scroller->frame(), (GraphicsRect { 90, 0, 10, 100 }));
    EXPECT_DOUBLE_EQ(scroller->knobProportion(), 0.5);
    EXPECT_DOUBLE_EQ(scroller->value(), 1);
    // Drawing happens only when the host is rendered, and one rendering must draw the knob once.
    // Half of the 100-point track is a knob of 50, which starts at 50 when at the end.
    ASSERT_TRUE(ViewRenderer::render(*host, 1));
    ASSERT_EQ(scroller->drawn.size(), 1u);
    EXPECT_EQ(scroller->drawn.front(), (GraphicsRect { 0, 50, 10, 50 }))
        << "the lower half: scrolled to the end";

    // Three rows take 60 of the 100 points, so there is nothing left to scroll.
    rows = 3;
    host->layoutSubtreeIfNeeded();
    EXPECT_TRUE(scroller->isHidden()) << "everything fits";
}
