/*
 * Checks that a view tree can be queried by accessibility label for an element's text, value,
 * colours, state and frame. Both tests build the same tree, put it in a panel and look elements up
 * by label, the second at two backing scales.
 */
#include "Platform/UI/AccessibilityQuery.h"

#include "ViewTestSupport.h"

using namespace orvek::platform;
using namespace orvek::platform::ui;

namespace {

const GraphicsFont body { "Inter", 13, GraphicsFont::Weight::regular, false, "" };
const GraphicsColor white { 1, 1, 1, 1 };
const GraphicsColor navy { 0, 0, 0.5, 1 };

} // namespace

class AccessibilityQueryTest : public orvek::testing::ViewTestSupport {
protected:
    // Each row carries a different case: plain text with colours, an explicit label and value on a
    // disabled view, children merged into one element, two ways of hiding, and a labelled group.
    std::shared_ptr<ViewHost> makeHost()
    {
        return ViewHost::create({ 0, 0, 300, 200 }, [] {
            return vstack({ text("Title", body).foregroundColor(white).padding(10).background(color(navy)),
                text("Start", body)
                    .accessibilityLabel("Start recording")
                    .accessibilityValue("idle")
                    .padding(4)
                    .disabled(true),
                hstack({ text("Volume", body), text("40", body) })
                    .accessibilityChildrenIgnored()
                    .accessibilityAdjustable(),
                text("Secret", body).accessibilityHidden(), text("Gone", body).hidden(),
                hstack({ text("Inner", body) }).accessibilityLabel("Group") });
        });
    }
};

TEST_F(AccessibilityQueryTest, QueriesByLabelGiveFrameTextColoursAndState)
{
    auto host = makeHost();
    auto panel = panelWith(host);
    AccessibilityQuery query(*host);

    auto title = query.find("Title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text, "Title");
    EXPECT_EQ(title->foregroundColor, white);
    // The colour lies behind the padded text, not on the text itself, yet it is reported for the
    // text's element.
    EXPECT_EQ(title->backgroundColor, navy);
    EXPECT_TRUE(title->enabled);

    auto start = query.find("Start recording");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->value, "idle");
    EXPECT_EQ(start->text, "Start");
    EXPECT_FALSE(start->enabled);
    EXPECT_FALSE(start->backgroundColor);
    EXPECT_FALSE(query.find("Start")) << "the explicit label replaces the text";

    // The merged label joins the texts with a space, "Volume" and "40" giving "Volume 40", and
    // neither part's element remains: "Volume" alone finds nothing.
    auto volume = query.find("Volume 40");
    ASSERT_TRUE(volume) << "children ignored: one element labelled by its texts";
    EXPECT_TRUE(volume->adjustable);
    EXPECT_FALSE(query.find("Volume"));

    EXPECT_FALSE(query.find("Secret"));
    EXPECT_FALSE(query.find("Gone"));
    EXPECT_TRUE(query.find("Group"));
    EXPECT_TRUE(query.find("Inner")) << "a labelled group keeps its children";
}

TEST_F(AccessibilityQueryTest, FramesAreTheSameAtEveryScale)
{
    auto host = makeHost();
    auto panel = panelWith(host);
    panel->display();
    const auto atOne = AccessibilityQuery(*host).find("Start recording");
    panel->setBackingScaleFactor(2);
    panel->display();
    const auto atTwo = AccessibilityQuery(*host).find("Start recording");
    ASSERT_TRUE(atOne && atTwo);
    // Frames are in points, so doubling the scale must not double them. The width check below
    // keeps two empty frames from passing as equal.
    EXPECT_EQ(atOne->frame, atTwo->frame);
    EXPECT_GT(atOne->frame.width, 0);
    // Frames are in the root's points from its top left: the title row lies above.
    EXPECT_LT(AccessibilityQuery(*host).find("Title")->frame.y, atOne->frame.y);
}
