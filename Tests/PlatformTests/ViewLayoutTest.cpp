/*
 * These tests check where layout puts views, by comparing frames in a 200 × 100 host with numbers
 * worked out by hand. The stack and modifier rules are a table: each entry has a body and the
 * frames expected for some ids, and one checking method builds a host for it and looks the ids up.
 * Ideal sizes, text wrapping and baselines have tests of their own, where the expected values for
 * text come from TextMeasurer and so don't depend on one font's metrics.
 */
#include "Platform/Graphics/TextMeasurer.h"
#include "ViewTestSupport.h"

#include <cmath>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::testing::ViewTestSupport;

namespace {

const GraphicsFont layoutBody { "Inter", 13, GraphicsFont::Weight::regular, false, "" };
const GraphicsColor layoutRed { 1, 0, 0, 1 };

// A colour alone takes all the space it is offered; the frame fixes its size. The id comes last,
// so a lookup finds the framed box.
Element box(double width, double height, std::string id)
{
    return color(layoutRed).frame(width, height).id(std::move(id));
}

// The frame is in the host's coordinates, from its top left, also for a view nested in others.
struct Expected {
    std::string id;
    GraphicsRect frame;
};

struct LayoutCase {
    std::string name;
    std::function<Element()> body;
    std::vector<Expected> frames;
};

} // namespace

class ViewLayoutTest : public ViewTestSupport {
protected:
    // The expected numbers hold for this host size only. Each case gets a fresh host, and the
    // checks don't stop at a failure, so one run shows all the coordinates that are off.
    void check(const LayoutCase& layout)
    {
        auto host = ViewHost::create({ 0, 0, 200, 100 }, layout.body);
        for (const auto& expected : layout.frames) {
            const auto frame = frameOf(*host, expected.id);
            EXPECT_NEAR(frame.x, expected.frame.x, 1e-6) << layout.name << ": " << expected.id;
            EXPECT_NEAR(frame.y, expected.frame.y, 1e-6) << layout.name << ": " << expected.id;
            EXPECT_NEAR(frame.width, expected.frame.width, 1e-6) << layout.name << ": " << expected.id;
            EXPECT_NEAR(frame.height, expected.frame.height, 1e-6) << layout.name << ": " << expected.id;
        }
    }
};

TEST_F(ViewLayoutTest, StacksFramesAndModifiersPlaceTheirChildren)
{
    const std::vector<LayoutCase> cases {
        { "fixed frames in a centred column, 8 points apart",
            [] {
                // 20 + 8 + 10 = 38 high, so the column starts at (100 - 38) / 2 = 31 and the
                // second box at 31 + 20 + 8 = 59. Each box is centred on x 100.
                return vstack({ box(50, 20, "a"), box(30, 10, "b") });
            },
            { { "a", { 75, 31, 50, 20 } }, { "b", { 85, 59, 30, 10 } } } },
        { "leading column",
            [] {
                // The column is as wide as its widest box, 50, and is itself centred at x 75.
                // Leading alignment works within it, not against the host's edge.
                return vstack({ box(50, 20, "a"), box(30, 10, "b") }, HorizontalAlignment::leading, 0);
            },
            { { "a", { 75, 35, 50, 20 } }, { "b", { 75, 55, 30, 10 } } } },
        { "a spacer pushes its siblings to the ends of a row",
            [] {
                return hstack({ box(20, 20, "a"), spacer(), box(30, 20, "b") });
            },
            { { "a", { 0, 40, 20, 20 } }, { "b", { 170, 40, 30, 20 } } } },
        { "a flexible frame takes what the fixed siblings leave",
            [] {
                // 200 - 50 - 8 leaves 142 points from x 58. The second frame sets only the height
                // and passes the width through.
                return hstack({ box(50, 20, "fixed"),
                    color(layoutRed).frame({ .maxWidth = infinity }).frame(std::nullopt, 20).id("flex") });
            },
            { { "fixed", { 0, 40, 50, 20 } }, { "flex", { 58, 40, 142, 20 } } } },
        { "two flexible children share the row equally",
            [] {
                return hstack({ color(layoutRed).id("a"), color(layoutRed).id("b") }, VerticalAlignment::center, 0);
            },
            { { "a", { 0, 0, 100, 100 } }, { "b", { 100, 0, 100, 100 } } } },
        { "a minimum width wins over a smaller proposal; a maximum caps a larger one",
            [] {
                // The two take 120 + 30 = 150 and start at 25. The inner box keeps its 50 and is
                // centred in the 120: 25 + 35 = 60.
                return hstack({ box(50, 100, "inner").frame({ .minWidth = 120 }).id("min"),
                                  color(layoutRed).frame({ .maxWidth = 30 }).id("max") },
                    VerticalAlignment::top, 0);
            },
            { { "min", { 25, 0, 120, 100 } }, { "inner", { 60, 0, 50, 100 } },
                { "max", { 145, 0, 30, 100 } } } },
        { "padding grows the child's box; its frame is inset",
            [] {
                // The insets run top, left, bottom, right: the width grows by 2 + 4 to 16, the
                // height by 1 + 3 to 14.
                return box(10, 10, "a").padding(EdgeInsets { 1, 2, 3, 4 }).id("padded");
            },
            { { "padded", { 92, 43, 16, 14 } } } },
        { "an offset moves the view, not the layout",
            [] {
                // The column is 40 high and starts at y 30. The first box is laid out at (90, 30)
                // and shown at (95, 80), while the second stays at y 50 as if nothing had moved.
                return vstack(
                    { box(20, 20, "a").offset(5, 50), box(20, 20, "b") }, HorizontalAlignment::center, 0);
            },
            { { "a", { 95, 80, 20, 20 } }, { "b", { 90, 50, 20, 20 } } } },
        { "a fixed frame aligns a smaller child",
            [] { return box(10, 10, "a").frame(100, 50, alignment::bottomTrailing); },
            { { "a", { 140, 65, 10, 10 } } } },
        { "a background takes the size of its content",
            [] { return box(40, 30, "content").background(color(layoutRed).id("back")); },
            { { "back", { 80, 35, 40, 30 } } } },
        { "a layered stack is as large as its largest child",
            [] {
                return zstack({ box(40, 30, "big"), box(10, 10, "small") }, alignment::topLeading).id("z");
            },
            { { "z", { 80, 35, 40, 30 } }, { "small", { 80, 35, 10, 10 } } } },
    };
    for (const auto& layout : cases)
        check(layout);
}

TEST_F(ViewLayoutTest, IdealSizesComeFromTheContent)
{
    // Without fixedSize the spacer would stretch to fill a wide proposal. Here it stays at 8, with
    // a gap of 8 on either side of it.
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [] {
        return hstack({ box(30, 20, "a"), spacer(), box(40, 10, "b") }).fixedSize();
    });
    // An empty proposal asks for the ideal size. The height is that of the taller box, 20.
    EXPECT_EQ(host->sizeThatFits({}), (GraphicsSize { 30 + 8 + 8 + 8 + 40, 20 }))
        << "a spacer takes its minimum length at the ideal size";
    EXPECT_EQ(host->sizeThatFits({ 500.0, 500.0 }), (GraphicsSize { 30 + 8 + 8 + 8 + 40, 20 }))
        << "fixed size ignores the proposal";
}

TEST_F(ViewLayoutTest, TextWrapsInANarrowFrameAndKeepsItsIdealSizeWhenFixed)
{
    const std::string words = "The quick brown fox jumps over the lazy dog";
    // Measured without a width limit, so this is the size of the text on a single line.
    const auto line = TextMeasurer::shared().measure(words, layoutBody, {});
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        // The order of modifiers decides: the frame offers 80 to the text, which wraps, but
        // fixedSize in between makes the text ignore the offer and run out of its frame.
        return vstack({ text(words, layoutBody).frame(80, std::nullopt).id("wrapped"),
            text(words, layoutBody).fixedSize().frame(80, std::nullopt).id("fixed") });
    });
    const auto wrapped = frameOf(*host, "wrapped");
    EXPECT_GT(wrapped.height, line.height * 2) << "wrapped onto several lines";
    // The id belongs to the 80-point frame, so the text is its first subview. Its width is the
    // measured one rounded up to a whole point.
    auto* fixedText = host->content()->find("fixed")->subviews().front().get();
    EXPECT_NEAR(fixedText->frame().width, std::ceil(line.width), 1e-6) << "one line at its ideal width";
}

TEST_F(ViewLayoutTest, ARowAlignedByFirstBaselinePutsTheBaselinesOnOneLine)
{
    const GraphicsFont big { "Inter", 30, GraphicsFont::Weight::regular, false, "" };
    auto host = ViewHost::create({ 0, 0, 200, 100 }, [&] {
        return hstack({ text("Big", big).id("big"), text("small", layoutBody).id("small"), box(10, 10, "box") },
            VerticalAlignment::firstTextBaseline);
    });
    const auto bigFrame = frameOf(*host, "big");
    const auto smallFrame = frameOf(*host, "small");
    const auto boxFrame = frameOf(*host, "box");
    // firstBaseline is measured from the top of the text, so adding the frame's y puts both
    // baselines in the host's coordinates.
    const double bigBaseline = bigFrame.y + TextMeasurer::shared().measure("Big", big, {}).firstBaseline;
    const double smallBaseline
        = smallFrame.y + TextMeasurer::shared().measure("small", layoutBody, {}).firstBaseline;
    EXPECT_NEAR(bigBaseline, smallBaseline, 0.01);
    EXPECT_NEAR(boxFrame.y + boxFrame.height, bigBaseline, 0.01)
        << "a view without text has its baseline at its bottom";
    // The smaller font has less above its baseline, so its frame must start lower. Rows aligned by
    // their tops would fail here.
    EXPECT_GT(smallFrame.y, bigFrame.y);
}
