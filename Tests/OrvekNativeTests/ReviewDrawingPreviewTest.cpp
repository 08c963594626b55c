// Drawing on a stored capture: the sheet over a panel on an app model in a test state, strokes
// drawn with injected pointer events and keys, and what the store holds afterwards.

#include "ReviewWindowTestSupport.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Review/ReviewDrawingPreview.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvek {
namespace {

// Drives the sheet through a panel: a test calls show() with a stored session, sends strokes and
// keys to the panel, then reads the model and the store. The drawing, stroke and key helpers
// dereference the panel, so show() must come first.
class ReviewDrawingPreviewTest : public orvek::testing::ReviewWindowFixture {
protected:
    static constexpr double sheetWidth = 1000;
    static constexpr double sheetHeight = 800;

    ~ReviewDrawingPreviewTest() override
    {
        // The host's builder captures this fixture, so the panel and the host go while it is still
        // whole. Running the scheduler last finishes queued work before the base class is torn
        // down.
        if (panel)
            panel->close();
        panel.reset();
        host.reset();
        scheduler.runUntilIdle();
    }

    // A stored session whose capture (numbered strokes: `numbered`) shows a 200 × 100 JPEG.
    Session sessionWithCapture(std::optional<std::int64_t> numbered, bool imageReadable = true)
    {
        Session session(scheduler.clock()->date());
        session.duration = 4;
        session.state = "ready";
        Capture capture(1.0, std::nullopt, "frames/000001.jpg", CaptureKind::manual, 1, {});
        capture.numberedStrokeCount = numbered;
        session.captures.push_back(capture);
        store->create(session);
        const auto directory = store->directory(session.id);
        std::filesystem::create_directories(directory / "frames");
        platform::images::Image image { 200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 200) };
        auto jpeg = platform::images::encodeJPEG(image, 0.9);
        // The unreadable case still gets a file, so it is decoding that fails and not finding the
        // file.
        if (imageReadable)
            platform::files::writeFile(directory / capture.filename, *jpeg, platform::files::WriteOption::plain);
        else
            platform::files::writeFile(directory / capture.filename, "not an image", platform::files::WriteOption::plain);
        return session;
    }

    // Shows the sheet as the main view does, over a 1000 × 800 key panel, and lets the canvas
    // hand its view back.
    void show(const Session& session)
    {
        // The builder below reads the capture from the model, so it is set before the host is
        // made. Clearing it is what makes the sheet go: the next build then returns an empty
        // element.
        model->reviewDrawingSessionID = session.id;
        model->reviewDrawingCapture = session.captures.front();
        const auto sessionID = session.id;
        host = platform::ui::ViewHost::create({ 0, 0, sheetWidth, sheetHeight }, [this, sessionID] {
            if (!model->reviewDrawingCapture.get())
                return platform::ui::Element();
            auto preview = ReviewDrawingPreview::forModel(model, sessionID, *model->reviewDrawingCapture.get());
            preview.clock = scheduler.clock();
            return preview.body();
        });
        // The model keeps this observer, so a strong pointer would keep the host alive with it.
        // With a weak one, a host replaced by a second show() is skipped once it is gone.
        model->addObserver([weak = std::weak_ptr<platform::ui::ViewHost>(host)] {
            if (auto host = weak.lock())
                host->setNeedsRebuild();
        });
        panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 0, 0 }, { sheetWidth, sheetHeight } });
        panel->setContentView(host);
        panel->makeKeyAndOrderFront();
        settle();
    }

    // Layout can queue work, and that work can ask for a rebuild, which needs another layout;
    // three rounds let such a chain run out before a test looks at the result.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            host->layoutSubtreeIfNeeded();
            scheduler.runUntilIdle();
        }
    }

    // Null when the first responder is something other than the canvas, for instance when the
    // image could not be read.
    DrawingView* drawing() const { return dynamic_cast<DrawingView*>(panel->firstResponder()); }

    // A stroke across the canvas from (x0, y0) to (x1, y1), in fractions of the canvas.
    void drawStroke(double x0, double y0, double x1, double y1)
    {
        auto* view = drawing();
        ASSERT_TRUE(view);
        const auto rect = host->convert(view->bounds(), view);
        const auto at = [&](double x, double y) {
            // The host measures y from the top and mouse events from the bottom: a point 200 down
            // in the 800-high sheet is sent as y 600.
            return platform::MouseEvent { { rect.x + x * rect.width, sheetHeight - (rect.y + y * rect.height) }, 1, 0 };
        };
        panel->sendMouseDown(at(x0, y0));
        panel->sendMouseDragged(at((x0 + x1) / 2, (y0 + y1) / 2));
        panel->sendMouseUp(at(x1, y1));
        settle();
    }

    void key(std::uint16_t code, std::string characters, std::uint32_t modifiers = 0)
    {
        panel->sendKeyDown(platform::KeyEvent { code, std::move(characters), modifiers });
        settle();
    }

    std::vector<std::string> sessionFiles(const Session& session) const
    {
        // The listing is not recursive: `frames` counts as one name, and a new drawing file beside
        // it would show up. Directory order is unspecified, hence the sort.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(store->directory(session.id)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Host and panel are null until show(), and a second show() replaces them. The destructor
    // closes just the last panel, so a test that shows twice closes the first one itself.
    std::shared_ptr<platform::ui::ViewHost> host;
    std::shared_ptr<platform::Panel> panel;
};

TEST_F(ReviewDrawingPreviewTest, ImageFitsNinetyPercentOfTheWidthOrEightyOnePercentOfTheHeight)
{
    struct Case {
        platform::GraphicsSize image;
        platform::GraphicsSize expected;
    };
    const Case cases[] = {
        { { 500, 1000 }, { 405, 810 } }, // portrait in a wide sheet: the height limits
        { { 2000, 500 }, { 1440, 360 } }, // wide: the width limits
        { { 100, 50 }, { 1440, 720 } }, // small: scaled up
    };
    for (const Case& c : cases) {
        // The scale is the smaller of two ratios, 1440 to the image's width and 810 to its height.
        // For 500 × 1000 these are 2.88 and 0.81, so 0.81 gives 405 × 810; for 100 × 50 they are
        // 14.4 and 16.2, so 14.4 gives 1440 × 720.
        const auto fitted = ReviewDrawingPreview::fittedSize({ 1600, 1000 }, c.image);
        EXPECT_DOUBLE_EQ(fitted.width, c.expected.width) << c.image.width;
        EXPECT_DOUBLE_EQ(fitted.height, c.expected.height) << c.image.width;
    }

    // The sheet lays the block out at that size (200 × 100 in 1000 × 800: 900 × 450).
    show(sessionWithCapture(std::nullopt));
    auto* view = drawing();
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->bounds().width, 900);
    EXPECT_DOUBLE_EQ(view->bounds().height, 450);
}

TEST_F(ReviewDrawingPreviewTest, DoneBurnsTheStrokesIntoANewDrawingFileAndNumbersOnFromTheCount)
{
    Session session = sessionWithCapture(3);
    show(session);
    auto* view = drawing();
    ASSERT_TRUE(view) << "the canvas is the first responder without a click";
    EXPECT_TRUE(view->reviewMode);
    EXPECT_TRUE(view->showStrokeNumbers);
    // Three strokes were numbered before, so the next is 4, and the two drawn below bring the
    // stored count to 5.
    EXPECT_EQ(view->startingStrokeNumber, 4);

    drawStroke(0.1, 0.1, 0.4, 0.3);
    drawStroke(0.5, 0.5, 0.9, 0.8);
    ASSERT_EQ(drawing()->strokes().size(), 2u);
    key(DrawingView::returnKeyCode, "\r");

    EXPECT_FALSE(model->reviewDrawingCapture.get()); // the sheet is gone
    auto stored = store->load(session.id);
    ASSERT_TRUE(stored);
    const Capture& capture = stored->captures.front();
    EXPECT_EQ(capture.kind, CaptureKind::drawing);
    EXPECT_EQ(capture.numberedStrokeCount, std::optional<std::int64_t>(5));
    EXPECT_EQ(capture.strokes.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(capture.filename.rfind("drawing-", 0), 0u);
    EXPECT_EQ(capture.filename.find('/'), std::string::npos); // beside frames/, not in it
    const auto directory = store->directory(session.id);
    EXPECT_TRUE(std::filesystem::exists(directory / capture.filename));
    // The original frame stays on disk; the capture now names the drawing instead.
    EXPECT_TRUE(std::filesystem::exists(directory / "frames" / "000001.jpg"));
    auto written = platform::images::decode(platform::files::readFile(directory / capture.filename));
    ASSERT_TRUE(written);
    // Written at the frame's own width of 200, not at the 900 of the canvas on the sheet.
    EXPECT_EQ(written->width, 200u);
    EXPECT_TRUE(model->captureUndoHistory.canUndo(session.id));
}

TEST_F(ReviewDrawingPreviewTest, TheFrameShowsUnderTheCanvasAndItsStrokes)
{
    const Session session = sessionWithCapture(std::nullopt);
    const auto frame = platform::images::decode(
        platform::files::readFile(store->directory(session.id) / session.captures.front().filename));
    ASSERT_TRUE(frame);
    // Read back from the decoded file, because JPEG is lossy and the value need not be the 200
    // that was encoded.
    const int grey = frame->pixels[0]; // one flat grey
    show(session);
    drawStroke(0.1, 0.2, 0.9, 0.2);
    auto* view = drawing();
    ASSERT_TRUE(view);
    panel->display();
    ASSERT_TRUE(panel->contentImage());
    const auto& image = *panel->contentImage();
    const auto canvas = host->convert(view->bounds(), view);
    // The canvas rect and the image rows both count from the top, so unlike in mouse events y is
    // not turned round. The image is indexed as one pixel per host unit, four bytes each.
    const auto pixel = [&](double fx, double fy) {
        const auto x = std::size_t(canvas.x + fx * canvas.width);
        const auto y = std::size_t(canvas.y + fy * canvas.height);
        const auto* p = &image.pixels[(y * image.width + x) * 4];
        return std::array<int, 4> { p[0], p[1], p[2], p[3] };
    };
    // Away from the stroke the frame's own pixels show, opaque.
    for (const auto& [fx, fy] : { std::pair { 0.5, 0.6 }, std::pair { 0.05, 0.9 }, std::pair { 0.95, 0.5 } }) {
        const auto seen = pixel(fx, fy);
        SCOPED_TRACE(::testing::Message() << fx << ", " << fy);
        EXPECT_EQ(seen[3], 255);
        EXPECT_NEAR(seen[0], grey, 4);
        EXPECT_NEAR(seen[1], grey, 4);
        EXPECT_NEAR(seen[2], grey, 4);
    }
    // The stroke is drawn over it.
    const auto stroke = pixel(0.5, 0.2);
    EXPECT_EQ(stroke[3], 255);
    // The differences are summed over three channels. The tolerance of 4 used above would add up
    // to 12 at most, so more than 60 cannot be the frame showing through.
    EXPECT_GT(std::abs(stroke[0] - grey) + std::abs(stroke[1] - grey) + std::abs(stroke[2] - grey), 60);
}

TEST_F(ReviewDrawingPreviewTest, NumberingOffKeepsTheCount)
{
    model->setShowStrokeNumbers(false);
    Session session = sessionWithCapture(3);
    show(session);
    ASSERT_TRUE(drawing());
    EXPECT_FALSE(drawing()->showStrokeNumbers);
    drawStroke(0.2, 0.2, 0.6, 0.6);
    key(DrawingView::returnKeyCode, "\r");
    auto stored = store->load(session.id);
    EXPECT_EQ(stored->captures.front().kind, CaptureKind::drawing);
    // With numbering off the stroke is still stored and the kind changes, but the count stays 3
    // instead of becoming 4.
    EXPECT_EQ(stored->captures.front().numberedStrokeCount, std::optional<std::int64_t>(3));
}

TEST_F(ReviewDrawingPreviewTest, DoneWithoutStrokesAndEscapeStoreNothing)
{
    Session session = sessionWithCapture(std::nullopt);
    const auto before = sessionFiles(session);

    // Done with nothing drawn.
    show(session);
    key(DrawingView::returnKeyCode, "\r");
    EXPECT_FALSE(model->reviewDrawingCapture.get());
    EXPECT_EQ(sessionFiles(session), before);

    // Escape with a stroke drawn.
    panel->close();
    show(session);
    drawStroke(0.2, 0.2, 0.6, 0.6);
    key(DrawingView::escapeKeyCode, "\x1b");
    EXPECT_FALSE(model->reviewDrawingCapture.get());
    EXPECT_EQ(sessionFiles(session), before);
    EXPECT_EQ(store->load(session.id)->captures.front().kind, CaptureKind::manual);
    EXPECT_EQ(model->captureUndoRevision, 0);
}

TEST_F(ReviewDrawingPreviewTest, ARefusedSaveShowsTheLineAndKeepsTheStrokes)
{
    Session session = sessionWithCapture(std::nullopt);
    show(session);
    drawStroke(0.2, 0.2, 0.6, 0.6);
    // A busy model refuses the save. The sheet stays open with its stroke and tells of the failure
    // itself, while the model's own message stays empty.
    model->busy = true;
    settle();
    key(DrawingView::returnKeyCode, "\r");

    EXPECT_TRUE(model->reviewDrawingCapture.get());
    ASSERT_TRUE(drawing());
    EXPECT_EQ(drawing()->strokes().size(), 1u);
    EXPECT_TRUE(platform::AccessibilityQuery(*host).find(ReviewDrawingPreview::failureLine));
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(store->load(session.id)->captures.front().kind, CaptureKind::manual);

    // Done again once the model is free: saved, the sheet goes.
    model->busy = false;
    settle();
    // No stroke is drawn anew: the one kept through the refusal is what gets saved.
    key(DrawingView::returnKeyCode, "\r");
    EXPECT_FALSE(model->reviewDrawingCapture.get());
    EXPECT_EQ(store->load(session.id)->captures.front().kind, CaptureKind::drawing);
}

TEST_F(ReviewDrawingPreviewTest, CommandZRemovesOneStrokeAndCommandShiftZNothing)
{
    Session session = sessionWithCapture(std::nullopt);
    show(session);
    drawStroke(0.1, 0.1, 0.3, 0.3);
    drawStroke(0.5, 0.5, 0.7, 0.7);
    ASSERT_EQ(drawing()->strokes().size(), 2u);
    // Sent while both strokes are there, so treating it as a plain Command-Z would show as a count
    // of 1.
    key(DrawingView::zKeyCode, "z", platform::ModifierFlags::command | platform::ModifierFlags::shift);
    EXPECT_EQ(drawing()->strokes().size(), 2u);
    key(DrawingView::zKeyCode, "z", platform::ModifierFlags::command);
    EXPECT_EQ(drawing()->strokes().size(), 1u);
}

TEST_F(ReviewDrawingPreviewTest, AnUnreadableImageLeavesOnlyDiscard)
{
    Session session = sessionWithCapture(std::nullopt, false);
    show(session);
    // Without a canvas the first responder is not a DrawingView, yet Escape at the end still
    // reaches the sheet and closes it.
    EXPECT_FALSE(drawing());
    const platform::AccessibilityQuery query(*host);
    auto done = query.find("Done");
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->enabled);
    auto discard = query.find("Discard");
    ASSERT_TRUE(discard);
    EXPECT_TRUE(discard->enabled);
    key(DrawingView::escapeKeyCode, "\x1b");
    EXPECT_FALSE(model->reviewDrawingCapture.get());
}

TEST_F(ReviewDrawingPreviewTest, RemovingTheCanvasResetsTheInk)
{
    auto image = platform::images::share(platform::images::Image { 4, 2, std::vector<std::uint8_t>(32, 0) });
    ReviewDrawingCanvas canvas;
    canvas.image = image;
    canvas.displayID = 7;
    canvas.clock = scheduler.clock();
    // Made directly, without a host or panel. The shot takes its size from the image, whose 32
    // bytes are 4 × 2 pixels of four bytes.
    auto view = canvas.make();
    EXPECT_EQ(view->shot().bounds.size.width, 4);
    EXPECT_EQ(view->shot().bounds.size.height, 2);
    EXPECT_EQ(view->shot().displayID, 7u);
    view->inkOpacity = 0.3;
    // Dismantling acts on the view alone, and `view` still holds it afterwards, so the opacity can
    // be read back.
    ReviewDrawingCanvas::dismantle(*view);
    EXPECT_EQ(view->inkOpacity, 1.0);
    scheduler.runUntilIdle();
}

} // namespace
} // namespace orvek
