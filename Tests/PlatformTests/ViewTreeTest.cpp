/*
 * Checks the view tree through nesting, coordinate conversion, mouse delivery, pointer tracking
 * and news of joining a window. The event tests build a tree of recording views that append to one
 * shared log, show it through panelWith, send events to the panel and compare the whole log, so a
 * missing, extra or misordered entry fails. Showing the tree already writes join entries, so the
 * mouse tests clear the log after panelWith. Points go through clickAt, which turns a distance
 * from the top into the panel's y-up location.
 */
#include "ViewTestSupport.h"

#include <vector>

using namespace orvek::platform;
using orvek::testing::ViewTestSupport;

namespace {

// A view that records the events it takes.
class Recorder : public View {
public:
    Recorder(GraphicsRect frame, std::string name, std::vector<std::string>& log, bool flipped = true)
        : View(frame)
        , m_name(std::move(name))
        , m_log(log)
        , m_flipped(flipped)
    {
    }
    bool isFlipped() const override { return m_flipped; }
    void mouseDown(const MouseEvent&) override { m_log.push_back(m_name + " down"); }
    void mouseDragged(const MouseEvent&) override { m_log.push_back(m_name + " dragged"); }
    void mouseUp(const MouseEvent&) override { m_log.push_back(m_name + " up"); }
    void mouseEntered(const MouseEvent&) override { m_log.push_back(m_name + " entered"); }
    void mouseExited(const MouseEvent&) override { m_log.push_back(m_name + " exited"); }
    void viewDidMoveToWindow() override
    {
        m_log.push_back(m_name + (window() ? " in window" : " out of window"));
    }

private:
    std::string m_name;
    // The recorders of a test write to the same vector, which gives one order across views; being
    // a reference, it needs the vector to outlive them, so each test declares the log first.
    std::vector<std::string>& m_log;
    bool m_flipped;
};

} // namespace

class ViewTreeTest : public ViewTestSupport { };

TEST_F(ViewTreeTest, SubviewsKeepTheirOrderAndSuperview)
{
    auto root = std::make_shared<View>(GraphicsRect { 0, 0, 100, 100 });
    auto a = std::make_shared<View>(GraphicsRect {});
    auto b = std::make_shared<View>(GraphicsRect {});
    auto c = std::make_shared<View>(GraphicsRect {});
    root->addSubview(a);
    root->addSubview(c);
    root->insertSubview(b, 1);
    ASSERT_EQ(root->subviews().size(), 3u);
    EXPECT_EQ(root->subviews()[1], b);
    EXPECT_EQ(b->superview(), root.get());
    EXPECT_TRUE(b->isDescendant(*root));

    a->addSubview(c); // moves c from root to a
    // Adding c elsewhere has to take it out of its old parent, or the same view would sit in two
    // lists with one superview pointer.
    EXPECT_EQ(root->subviews().size(), 2u);
    EXPECT_EQ(c->superview(), a.get());
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_TRUE(a->subviews().empty());
}

TEST_F(ViewTreeTest, ConvertsBetweenFlippedAndUnflippedViewsAndTheScreen)
{
    std::vector<std::string> log;
    // Root not flipped (y up), 200 × 100; a flipped child at (20, 10) of 80 × 50; its child at
    // (5, 5) of 10 × 10, scaled 2× about its centre.
    auto root = std::make_shared<Recorder>(GraphicsRect { 0, 0, 200, 100 }, "root", log, false);
    auto child = std::make_shared<Recorder>(GraphicsRect { 20, 10, 80, 50 }, "child", log, true);
    auto grandchild = std::make_shared<Recorder>(GraphicsRect { 5, 5, 10, 10 }, "grandchild", log, true);
    root->addSubview(child);
    child->addSubview(grandchild);
    grandchild->setScale(2);
    auto panel = panelWith(root);

    // The child's top left is 60 above the root's bottom (10 + 50).
    EXPECT_EQ(child->convertToWindow({ 0, 0 }), (GraphicsPoint { 20, 60 }));
    EXPECT_EQ(child->convertFromWindow({ 20, 60 }), (GraphicsPoint { 0, 0 }));
    // The source view is the second argument. The grandchild's frame spans 5 to 15 in the child,
    // so its centre is (10, 10) there and (5, 5) in its own bounds, and scaling about the centre
    // moves neither.
    EXPECT_EQ(grandchild->convert(GraphicsPoint { 10, 10 }, child.get()), (GraphicsPoint { 5, 5 }))
        << "the centre of the scaled view stays";
    // 5 points right and down of the centre shrink to 2.5 when the 2× scale is undone: 5 + 2.5 =
    // 7.5.
    EXPECT_EQ(grandchild->convert(GraphicsPoint { 15, 15 }, child.get()), (GraphicsPoint { 7.5, 7.5 }));
    EXPECT_EQ(child->convert(GraphicsPoint { 0, 0 }, grandchild.get()), (GraphicsPoint { 0, 0 }))
        << "its top left is drawn 5 points up and left of its frame's corner";
    EXPECT_EQ(child->convertToScreen({ 0, 0 }), (GraphicsPoint { 120, 160 }));
    EXPECT_EQ(child->convertFromScreen({ 120, 160 }), (GraphicsPoint { 0, 0 }));
    // The flip turns the child's top edge, y 0, into 60 and its bottom edge, 50, into 10. The
    // converted rectangle starts from the smaller y, so it equals the child's frame.
    EXPECT_EQ(root->convert(GraphicsRect { 0, 0, 80, 50 }, child.get()), (GraphicsRect { 20, 10, 80, 50 }));
}

TEST_F(ViewTreeTest, AClickReachesTheViewUnderItAndPassesThroughViewsThatTakeNoHits)
{
    std::vector<std::string> log;
    auto root = std::make_shared<Recorder>(GraphicsRect { 0, 0, 200, 100 }, "root", log);
    auto left = std::make_shared<Recorder>(GraphicsRect { 0, 0, 100, 100 }, "left", log);
    auto right = std::make_shared<Recorder>(GraphicsRect { 100, 0, 100, 100 }, "right", log);
    auto cover = std::make_shared<Recorder>(GraphicsRect { 0, 0, 200, 100 }, "cover", log);
    auto hidden = std::make_shared<Recorder>(GraphicsRect { 0, 0, 200, 100 }, "hidden", log);
    root->addSubview(left);
    root->addSubview(right);
    root->addSubview(cover);
    root->addSubview(hidden);
    cover->setTakesNoHits(true);
    hidden->setHidden(true);
    auto panel = panelWith(root);
    log.clear();

    panel->sendMouseDown(clickAt(150, 50, 100));
    // x = 30 is over left, but right keeps the drag until the mouse up; the next press at this
    // same point is hit-tested afresh and goes to left.
    panel->sendMouseDragged(clickAt(30, 50, 100));
    panel->sendMouseUp(clickAt(30, 50, 100));
    panel->sendMouseDown(clickAt(30, 50, 100));
    EXPECT_EQ(log, (std::vector<std::string> { "right down", "right dragged", "right up", "left down" }))
        << "drags and the mouse up go to the view that took the mouse down";

    cover->setTakesNoHits(false);
    log.clear();
    panel->sendMouseDown(clickAt(30, 50, 100));
    EXPECT_EQ(log, (std::vector<std::string> { "cover down" }));
}

TEST_F(ViewTreeTest, UnhandledMouseDownsGoOnToTheSuperview)
{
    std::vector<std::string> log;
    auto root = std::make_shared<Recorder>(GraphicsRect { 0, 0, 100, 100 }, "root", log);
    auto plain = std::make_shared<View>(GraphicsRect { 10, 10, 20, 20 });
    root->addSubview(plain);
    auto panel = panelWith(root);
    log.clear();
    // (15, 15) lies inside plain, which spans 10 to 30 and doesn't override mouseDown, so the
    // event climbs to root.
    panel->sendMouseDown(clickAt(15, 15, 100));
    EXPECT_EQ(log, (std::vector<std::string> { "root down" }));
}

TEST_F(ViewTreeTest, TrackingAreasAndCursorRectanglesOfSubviewsFollowThePointer)
{
    std::vector<std::string> log;
    auto root = std::make_shared<Recorder>(GraphicsRect { 0, 0, 200, 100 }, "root", log);
    auto button = std::make_shared<Recorder>(GraphicsRect { 50, 20, 40, 20 }, "button", log);
    root->addSubview(button);
    const Cursor hand { {}, { 3, 3 } };
    button->addTrackingArea({ {}, TrackingArea::mouseEnteredAndExited | TrackingArea::inVisibleRect });
    button->addCursorRect(button->bounds(), hand);
    auto panel = panelWith(root);
    log.clear();

    panel->sendMouseMoved(clickAt(10, 10, 100));
    panel->sendMouseMoved(clickAt(60, 30, 100));
    // Compares addresses: the cursor rectangle hands back the very object passed in, so a cursor
    // must live as long as its rectangle is in use.
    EXPECT_EQ(windows->currentCursor(), &hand);
    // The button spans x 50 to 90, so 70 is a move within it and adds no second entry; 150 is
    // outside and gives the exit.
    panel->sendMouseMoved(clickAt(70, 30, 100));
    panel->sendMouseMoved(clickAt(150, 30, 100));
    button->setHidden(true);
    panel->sendMouseMoved(clickAt(60, 30, 100));
    EXPECT_EQ(log, (std::vector<std::string> { "button entered", "button exited" }));
}

TEST_F(ViewTreeTest, ViewsHearWhenTheirTreeJoinsOrLeavesAPanel)
{
    std::vector<std::string> log;
    auto root = std::make_shared<Recorder>(GraphicsRect { 0, 0, 100, 100 }, "root", log);
    auto child = std::make_shared<Recorder>(GraphicsRect { 0, 0, 10, 10 }, "child", log);
    root->addSubview(child);
    EXPECT_TRUE(log.empty());
    auto panel = panelWith(root);
    EXPECT_EQ(log, (std::vector<std::string> { "root in window", "child in window" }));
    log.clear();
    // The child leaves alone and is no longer in the tree when the panel drops its content, so
    // each view reports leaving once.
    child->removeFromSuperview();
    panel->setContentView(nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "child out of window", "root out of window" }));
}
