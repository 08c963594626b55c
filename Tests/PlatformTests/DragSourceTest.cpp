/*
 * Sends mouse events to a button that is also a drag source and checks whether each press ends as
 * a drag or as a click. Started drags land in a shared model instead of a real drag session. The
 * test ends them there by hand, which in turn calls the view's end callback with the operation
 * performed.
 */
#include "Platform/UI/DragSource.h"
#include "ViewTestSupport.h"

#include <vector>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::testing::ViewTestSupport;

class DragSourceTest : public ViewTestSupport {
protected:
    // Members are initialized before the constructor body runs, so drags already exists here
    // although it is declared below.
    DragSourceTest() { windows->setDragSource(drags); }

    std::shared_ptr<DragSourceModel> drags = std::make_shared<DragSourceModel>();
};

TEST_F(DragSourceTest, ADragBeginsAfterThreePointsAndReportsTheOperationPerformed)
{
    int asked = 0;
    std::vector<DragOperation> ended;
    int clicked = 0;
    auto host = ViewHost::create({ 0, 0, 100, 100 }, [&] {
        return button([](const ButtonConfiguration&) { return color({ 1, 0, 0, 1 }); }, [&] { ++clicked; })
            .dragSource(
                [&] {
                    // Counts how often the items are asked for. They must be fetched when the drag
                    // begins, not at the press.
                    ++asked;
                    return std::vector<DragItem> { { "/tmp/capture.jpg" }, {} };
                },
                DragOperation::copy | DragOperation::move, [&](DragOperation operation) { ended.push_back(operation); });
    });
    auto panel = panelWith(host);
    panel->sendMouseDown({ { 50, 50 }, 0, 0 });
    panel->sendMouseDragged({ { 52, 51 }, 0, 0 }); // 2.2 points
    EXPECT_TRUE(drags->activeDrags().empty());
    EXPECT_EQ(asked, 0);
    // Exactly 3 points from the press at (50, 50), so the threshold itself already starts the
    // drag.
    panel->sendMouseDragged({ { 53, 50 }, 0, 0 });
    ASSERT_EQ(drags->activeDrags().size(), 1u);
    // Further movement within the same press must neither start a second drag nor ask for the
    // items again.
    panel->sendMouseDragged({ { 80, 90 }, 0, 0 });
    panel->sendMouseUp({ { 50, 50 }, 0, 0 });
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(drags->activeDrags().size(), 1u) << "one drag per press";
    const auto& request = drags->activeDrags().front();
    EXPECT_EQ(request.items, (std::vector<DragItem> { { "/tmp/capture.jpg" }, {} }));
    EXPECT_EQ(request.allowedOperations, DragOperation::copy | DragOperation::move);
    // The start is the point of the press, not (53, 50), where the threshold was reached.
    EXPECT_EQ(request.startInWindow, (GraphicsPoint { 50, 50 }));
    EXPECT_EQ(request.windowNumber, panel->windowNumber());
    EXPECT_EQ(clicked, 0) << "a drag is not a click";

    EXPECT_TRUE(drags->endDrag(DragOperation::copy));
    EXPECT_EQ(ended, std::vector<DragOperation> { DragOperation::copy });
    // The drag has already ended, so there is nothing left to end and the end callback is not due
    // again.
    EXPECT_FALSE(drags->endDrag(DragOperation::none));

    // A refused drop reports none; a click without a move stays a click.
    panel->sendMouseDown({ { 50, 50 }, 0, 0 });
    panel->sendMouseDragged({ { 50, 40 }, 0, 0 });
    EXPECT_TRUE(drags->endDrag(DragOperation::none));
    EXPECT_EQ(ended.back(), DragOperation::none);
    panel->sendMouseUp({ { 50, 40 }, 0, 0 });
    panel->sendMouseDown({ { 50, 50 }, 0, 0 });
    panel->sendMouseUp({ { 50, 50 }, 0, 0 });
    // Of the three presses just the last one stayed in place. The two that became drags added no
    // click.
    EXPECT_EQ(clicked, 1);
    EXPECT_TRUE(drags->activeDrags().empty());
}
