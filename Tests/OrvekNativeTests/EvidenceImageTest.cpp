// The evidence image: the placeholder of a missing file, the bounded and upright thumbnail, the
// old image kept while a new url loads, stale results dropped, and the dragged file.

#include "DesignControlsTestSupport.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Review/EvidenceImage.h"
#include "TestSupport/ImageFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::colorNear;
namespace ui = orvek::platform::ui;

namespace {

// The first hosted view under `root` whose node passes `test`, in tree order.
ui::HostedView* evidenceFind(platform::View& root, const std::function<bool(const ui::Node&)>& test)
{
    // The root is tested before its children. A view that is not a HostedView has no node to test,
    // but its subviews are still searched.
    if (auto* hosted = dynamic_cast<ui::HostedView*>(&root); hosted && test(hosted->node()))
        return hosted;
    for (const auto& child : root.subviews()) {
        if (auto* found = evidenceFind(*child, test))
            return found;
    }
    return nullptr;
}

} // namespace

// Writes two real image files and shows one EvidenceImage in a 200 by 150 frame. Loading goes
// through the scheduler, so a test can look at the view both before and after a result arrives.
class EvidenceImageTest : public orvek::testing::DesignControlsTest {
protected:
    EvidenceImageTest()
    {
        // 4000 by 3000 is far over the default bound of 240, so this file must come out scaled
        // down to 240 by 180.
        orvek::testing::writeImageFile(folder.path() / "wide.jpg",
            *platform::images::encodeJPEG(orvek::testing::imageWithRedCorner(4000, 3000), 0.9));
        // 30 by 60 is already under the bound, so this file must keep its size.
        orvek::testing::writeImageFile(folder.path() / "tall.png",
            *platform::images::encodePNG(orvek::testing::imageWithRedCorner(30, 60)));
    }

    // The url is shared with the builder, which reads it again at every rebuild. A test therefore
    // changes `*url` and calls setNeedsRebuild to show another file in the same host.
    std::shared_ptr<ui::ViewHost> show(std::shared_ptr<std::filesystem::path> url, std::uint32_t maximumSize = 240)
    {
        return showIn({ 200, 150 },
            [url, maximumSize] { return EvidenceImage { *url, maximumSize, 7 }.body(); }, ui::ColorScheme::dark);
    }

    // The bitmap shown, or null while the placeholder is.
    static platform::images::SharedImage shownImage(ui::ViewHost& host)
    {
        // Applies a pending rebuild first; otherwise the search would see the tree from before the
        // last change.
        host.layoutSubtreeIfNeeded();
        auto* view = evidenceFind(host, [](const ui::Node& node) { return node.kind == ui::Node::Kind::bitmap; });
        return view ? view->node().bitmap : nullptr;
    }

    orvek::testing::TemporaryDirectory folder;
};

TEST_F(EvidenceImageTest, AMissingFileShowsThePhotoPlaceholderFillingTheFrameWithRoundedCorners)
{
    auto host = show(std::make_shared<std::filesystem::path>(folder.path() / "missing.jpg"));
    // Lets the load run to its end, so the placeholder found below is the lasting one and not the
    // one shown while loading.
    scheduler.runUntilIdle();
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(shownImage(*host), nullptr);
    // The expected text comes from the same symbol type that draws it, so the test does not depend
    // on the glyph's code.
    const auto glyph = DesignSymbol { "photo", 20 }.appearance().text;
    auto* symbol = evidenceFind(*host, [&](const ui::Node& node) { return node.kind == ui::Node::Kind::text && node.text == glyph; });
    ASSERT_TRUE(symbol);
    // The bounds are in the symbol's own coordinates. Converted to the host, the centre must be
    // half of 200 by 150, which is (100, 75).
    const auto frame = host->convert(symbol->bounds(), symbol);
    EXPECT_NEAR(frame.x + frame.width / 2, 100, 0.5);
    EXPECT_NEAR(frame.y + frame.height / 2, 75, 0.5);
    // A symbol without a foreground colour is compared as a default colour, so the check fails
    // instead of reading an empty optional.
    EXPECT_TRUE(colorNear(symbol->accessibilityForegroundColor().value_or(platform::GraphicsColor {}),
        EvidenceImage::secondaryColor(ui::ColorScheme::dark)));
    // The clip must span the whole frame and carry the radius of 7 that show() passes in.
    auto* clip = evidenceFind(*host, [](const ui::Node& node) {
        return node.kind == ui::Node::Kind::clip && node.shape.kind == platform::GraphicsShape::Kind::roundedRectangle;
    });
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->node().shape.cornerRadius, 7);
    EXPECT_EQ(clip->frame().width, 200);
    EXPECT_EQ(clip->frame().height, 150);
}

TEST_F(EvidenceImageTest, ShowsTheBoundedThumbnailAndKeepsItUntilTheNextUrlIsDecoded)
{
    auto url = std::make_shared<std::filesystem::path>(folder.path() / "wide.jpg");
    auto host = show(url);
    EXPECT_EQ(shownImage(*host), nullptr); // decoding on the worker pool, not yet posted back
    scheduler.runUntilIdle();
    // Held so that the check after the url change can compare the image object itself, not just
    // its size.
    auto first = shownImage(*host);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 240u);
    EXPECT_EQ(first->height, 180u);

    *url = folder.path() / "tall.png";
    host->setNeedsRebuild();
    // The new url has been laid out but its result has not been posted back, so the very same
    // image is still there.
    EXPECT_EQ(shownImage(*host), first);
    scheduler.runUntilIdle();
    auto second = shownImage(*host);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width, 30u);
    EXPECT_EQ(second->height, 60u);

    // A url replaced before its result arrives never shows; a file that cannot be read ends on
    // the placeholder.
    *url = folder.path() / "wide.jpg";
    host->setNeedsRebuild();
    // This layout makes the view take up wide.jpg. Without it, the next change would replace the
    // url before any load for it began, and there would be no stale result to drop.
    host->layoutSubtreeIfNeeded();
    *url = folder.path() / "missing.jpg";
    host->setNeedsRebuild();
    host->layoutSubtreeIfNeeded();
    scheduler.runUntilIdle();
    EXPECT_EQ(shownImage(*host), nullptr);
}

TEST_F(EvidenceImageTest, DragOffersTheFileOrAnEmptyItemWhenItIsGone)
{
    EXPECT_EQ(EvidenceImage::dragItem(folder.path() / "wide.jpg"), (platform::DragItem { folder.path() / "wide.jpg" }));
    EXPECT_EQ(EvidenceImage::dragItem(folder.path() / "missing.jpg"), platform::DragItem {});
    // A folder exists but is not a file to drag, so it gives the empty item too.
    EXPECT_EQ(EvidenceImage::dragItem(folder.path()), platform::DragItem {});

    auto url = std::make_shared<std::filesystem::path>(folder.path() / "tall.png");
    auto host = show(url);
    // Only a node with a drag callback set matches, which finds the view that can be dragged.
    auto* source = evidenceFind(*host, [](const ui::Node& node) { return bool(node.dragItems); });
    ASSERT_TRUE(source);
    EXPECT_EQ(source->node().dragItems(), std::vector<platform::DragItem> { platform::DragItem { *url } });
    // The file goes after the view was built, and the same callback is called again without a
    // rebuild. The empty item shows that the file is looked up when the drag asks, not when the
    // view is made.
    std::filesystem::remove(*url);
    EXPECT_EQ(source->node().dragItems(), std::vector<platform::DragItem> { platform::DragItem {} });
}
