/*
 * Renders panels without a screen and checks the pixels, both through the PNG writer and through a
 * panel's own content image. The last test attaches a presenter and checks that display() then
 * asks it to draw and leaves the content image empty. The fixture gives each test a folder of its
 * own and removes it afterwards.
 */
#include "Platform/UI/OffscreenPresenter.h"

#include "Platform/Files/FileSystem.h"
#include "ViewTestSupport.h"

#include <filesystem>
#include <unistd.h>

using namespace orvek::platform;
using namespace orvek::platform::ui;
using orvek::testing::pixelNear;

class OffscreenPresenterTest : public orvek::testing::ViewTestSupport {
protected:
    OffscreenPresenterTest()
    {
        // The process id and the test name keep tests that run at the same time in different
        // processes out of each other's folder.
        folder = std::filesystem::temp_directory_path()
            / ("OffscreenPresenterTest-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    ~OffscreenPresenterTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

TEST_F(OffscreenPresenterTest, WritesTheSnapshotOfAPanelAsPNG)
{
    const auto size = OffscreenPresenter::snapshotSize;
    auto host = ViewHost::create({ 0, 0, size.width, size.height }, [] {
        // The blue part may grow without limit and the red part is fixed at 200 points, so blue
        // takes the height that is left. The spacing of 0 leaves no gap between them.
        return vstack({ color({ 0, 0, 1, 1 }).frame({ .maxWidth = infinity, .maxHeight = infinity }),
                          color({ 1, 0, 0, 1 }).frame(std::nullopt, 200) },
            HorizontalAlignment::center, 0);
    });
    auto panel = panelWith(host);
    const auto file = folder / "snapshot.png";
    ASSERT_TRUE(OffscreenPresenter::writePNG(*panel, OffscreenPresenter::snapshotScale, file));
    const auto bytes = files::readFile(file);
    auto image = images::decode(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2240u);
    EXPECT_EQ(image->height, 1600u);
    // Both probes lie on the middle column, 1120 of 2240, away from the edges and from the border
    // between the colours.
    EXPECT_TRUE(pixelNear(*image, 1120, 600, { 0, 0, 255, 255 })) << "the flexible upper part";
    EXPECT_TRUE(pixelNear(*image, 1120, 1400, { 255, 0, 0, 255 })) << "the 200 points at the bottom";

    // Without a content view there is nothing to draw, and writePNG reports that by returning
    // false.
    panel->setContentView(nullptr);
    EXPECT_FALSE(OffscreenPresenter::writePNG(*panel, 1, folder / "empty.png"));
}

TEST_F(OffscreenPresenterTest, APanelDisplaysAtItsBackingScale)
{
    auto host = ViewHost::create({ 0, 0, 30, 20 }, [] { return color({ 0, 1, 0, 1 }).frame(10, 10); });
    auto panel = panelWith(host);
    panel->setBackingScaleFactor(3);
    panel->display();
    ASSERT_TRUE(panel->contentImage());
    EXPECT_EQ(panel->contentImage()->width, 90u);
    // At scale 3 the 30 × 20 panel is 90 × 60 pixels, and the centred square covers columns 30 to
    // 59 and rows 15 to 44. Pixel (45, 30) is inside it, and (5, 5) is untouched and transparent.
    EXPECT_TRUE(pixelNear(*panel->contentImage(), 45, 30, { 0, 255, 0, 255 }));
    EXPECT_TRUE(pixelNear(*panel->contentImage(), 5, 5, { 0, 0, 0, 0 }));
}

namespace {

// Counts the requests to draw and ignores the window actions.
class CountingPresenter : public PanelPresenter {
public:
    void panelNeedsUpdate(Panel&) override { ++updates; }
    void beginMoveDrag(Panel&, const MouseEvent&) override { }
    void miniaturize(Panel&) override { }
    void zoom(Panel&) override { }
    int updates = 0;
};

} // namespace

// Where a live presenter shows the panel, display() asks it to draw; the content image, the
// panel's picture for the in-process screen, is not drawn as well.
TEST_F(OffscreenPresenterTest, APanelThatALivePresenterShowsAsksItToDraw)
{
    auto host = ViewHost::create({ 0, 0, 30, 20 }, [] { return color({ 0, 1, 0, 1 }).frame(10, 10); });
    auto panel = panelWith(host);
    CountingPresenter presenter;
    windows->setPresenter(&presenter);
    // Attaching the presenter may already have caused updates, so only those after this point
    // count.
    const int before = presenter.updates;
    panel->display();
    EXPECT_GT(presenter.updates, before);
    EXPECT_FALSE(panel->contentImage());
    // The presenter is a local that is destroyed before the panel, so it must be detached while it
    // still exists.
    windows->setPresenter(nullptr);
}
