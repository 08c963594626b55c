// The recording HUD bound to an app model in a test state: the badge, the card edges and the
// thumbnail's size, the pop on new screenshots, the processing capsule, the disabled controls, the
// drawing state, the presses, the "captureBeam" surface, the model's panel and PNG renders of the
// HUD's five states.

#include "OrvekNative/Design/RecordingHUD.h"

#include "OrvekNative/Design/ActionCapsule.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/UI/OffscreenPresenter.h"
#include "Platform/Web/WebViewModel.h"
#include "RecordingSurfacesTestSupport.h"

#include <iostream>

namespace orvek {
namespace {

namespace ui = platform::ui;

// Puts the shared model into a state, shows a HUD bound to it and reads the resulting views back
// by label, identifier and frame. Tests start a session first when they need captures, then change
// the model while the HUD is up, so the same host has to follow the change. Time moves only
// through the fixture's settle and advance steps, which lets the pop be measured part-way. Presses
// are checked at the far end, in the model's callbacks or its state. The last two tests look at
// the panel the model makes for itself and write one image per state.
class RecordingHUDTest : public testing::RecordingSurfacesFixture {
protected:
    ~RecordingHUDTest() override
    {
        // The anchor is reached through a static call and not held by the fixture, so one still
        // showing at the end of a test would be met by the next.
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
    }

    std::shared_ptr<ui::ViewHost> showHUD()
    {
        // The HUD gets a copy of the surfaces, so a test that wants a web engine must set it
        // before calling this. The feedback callback holds the fixture's address and may run only
        // while the fixture lives.
        RecordingHUD hud;
        hud.model = model;
        hud.surfaces = surfaces;
        hud.onCaptureFeedback = [this](int value) { feedback.push_back(value); };
        return show(RecordingHUD::makeHostView(std::move(hud)));
    }

    // Live captures changed in one model update, as the model does.
    void setCaptures(std::vector<Capture> captures)
    {
        // Needs an active session, since the optional is dereferenced unchecked. The live list
        // comes last because it takes the vector by move: the session's copy and the count must be
        // read before that.
        model->active->captures = captures;
        model->includedCaptureCount = static_cast<std::int64_t>(captures.size());
        model->liveCaptures = std::move(captures);
    }

    double pileScale(ui::ViewHost& host)
    {
        // A missing pile gives 0, which fails the comparisons with 1 or the pop scale instead of
        // dereferencing null.
        auto* pile = viewWithId(host, "pile");
        return pile ? pile->scale() : 0;
    }

    static bool hasAlpha(const platform::View& view, double alpha)
    {
        // Depth first, beginning with the view itself, because the dimming may sit on a nested
        // view and not on the one that carries the identifier. The tolerance absorbs
        // floating-point rounding.
        if (std::abs(view.alphaValue() - alpha) < 1e-9)
            return true;
        for (const auto& child : view.subviews()) {
            if (hasAlpha(*child, alpha))
                return true;
        }
        return false;
    }

    WebSurfaceHost surfaces;
    // One entry for each feedback call, so the length tells how often the HUD raised it.
    std::vector<int> feedback;
};

TEST_F(RecordingHUDTest, TheBadgeCountsIncludedScreenshotsUpTo99)
{
    startSession(1);
    auto host = showHUD();
    // 99 is the last count shown as it is, and 120 becomes "99+". Only the count changes while the
    // session keeps its single capture, so the badge must follow the count and not the length of
    // the list.
    for (const auto& [count, text] : std::vector<std::pair<std::int64_t, std::string>> { { 0, "" }, { 7, "7" }, { 99, "99" }, { 120, "99+" } }) {
        SCOPED_TRACE(count);
        model->includedCaptureCount = count;
        settle(*host);
        EXPECT_EQ(viewWithId(*host, "badge") != nullptr, count > 0);
        // With no badge there is neither a text to find nor a frame to measure.
        if (count == 0)
            continue;
        const auto badge = find(*host, text);
        const auto screenshot = find(*host, "Screenshot");
        ASSERT_TRUE(badge && screenshot);
        const auto frame = frameOf(*host, "badge");
        EXPECT_GE(frame.width, 12);
        EXPECT_GE(frame.height, 12);
        // At the control's top-right corner, moved 1 point right.
        EXPECT_NEAR(frame.x + frame.width, screenshot->frame.x + screenshot->frame.width + 1, 0.01);
        EXPECT_NEAR(frame.y, screenshot->frame.y, 0.01);
    }
    // The badge takes no clicks: a press on it reaches the screenshot control.
    int manual = 0;
    // A drawing press would add 100, so a total of 1 proves a single press that came from the
    // screenshot control.
    model->onCaptureManual = [&](bool draw) { manual += draw ? 100 : 1; };
    const auto frame = frameOf(*host, "badge");
    clickAt(*host, frame.x + frame.width / 2, frame.y + frame.height / 2);
    EXPECT_EQ(manual, 1);
}

TEST_F(RecordingHUDTest, CardEdgesSuggestThePileBehindTheThumbnail)
{
    startSession(3);
    // A copy, since each pass replaces the model's list; the prefixes of one, two and three
    // captures are cut from it.
    auto all = model->liveCaptures.get();
    auto host = showHUD();
    for (std::size_t count : { 1, 2, 3 }) {
        SCOPED_TRACE(count);
        setCaptures({ all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count) });
        // A second is longer than the pop of the added screenshot, which would otherwise scale and
        // lift the frames being measured.
        advance(1, *host);
        const auto thumbnail = find(*host, "Preview screenshots");
        ASSERT_TRUE(thumbnail);
        // One card for each capture behind the latest, at most two: 1, 2 and 3 captures give 0, 1
        // and 2 cards.
        const std::size_t cards = std::min<std::size_t>(count - 1, 2);
        for (std::size_t index = 0; index < 2; ++index) {
            auto* card = viewWithId(*host, "card-" + std::to_string(index));
            ASSERT_EQ(card != nullptr, index < cards);
            if (!card)
                continue;
            const auto frame = frameOf(*host, "card-" + std::to_string(index));
            // Card 0 is the farthest back. With two cards it sits 4 × (2 − 0) = 8 points right of
            // and above the thumbnail, and card 1 sits 4; with a single card, card 0 sits 4.
            const double shift = 4.0 * static_cast<double>(cards - index);
            EXPECT_NEAR(frame.x - thumbnail->frame.x, shift, 0.01);
            EXPECT_NEAR(thumbnail->frame.y - frame.y, shift, 0.01);
        }
    }
}

TEST_F(RecordingHUDTest, ThumbnailSizesFitTheSlotUprightAndFallBackTo60)
{
    // This local hides the fixture's member of the same name, hence the explicit this.
    const auto folder = this->folder / "Images";
    std::filesystem::create_directories(folder);
    // The PNG cases all reuse this 8 × 8 image under another declared size, so a size taken from
    // the decoded pixels would come out square and fail.
    auto png = platform::images::encodePNG(testing::imageWithRedCorner(8, 8));
    auto jpeg = platform::images::encodeJPEG(testing::imageWithRedCorner(1920, 1080), 0.5);
    ASSERT_TRUE(png && jpeg);
    testing::writeImageFile(folder / "wide.png", testing::pngDeclaringSize(*png, 1920, 1080));
    testing::writeImageFile(folder / "tall.png", testing::pngDeclaringSize(*png, 1080, 1920));
    // EXIF orientation 6 is a quarter turn, so 1920 × 1080 stands upright as 1080 × 1920.
    // Orientation 4 is a flip that keeps width and height, so the mirrored file stays wide.
    testing::writeImageFile(folder / "turned.jpg", testing::jpegWithApp1(*jpeg, testing::exifBlock(6)));
    testing::writeImageFile(folder / "mirrored.jpg", testing::jpegWithApp1(*jpeg, testing::exifBlock(4)));
    testing::writeImageFile(folder / "text.png", { 'n', 'o', 't' });
    testing::writeImageFile(folder / "empty.png", testing::pngDeclaringSize(*png, 0, 1080));
    // The height is 60 and the width follows the upright ratio: 60 × 1920 / 1080 = 106.667 and 60
    // × 1080 / 1920 = 33.75. Text, a declared width of 0 and an absent file give no ratio and
    // yield the 60 × 60 square.
    const struct {
        std::string file;
        double width;
        double height;
    } cases[] = {
        { "wide.png", 106.667, 60 },
        { "tall.png", 33.75, 60 },
        { "turned.jpg", 33.75, 60 },
        { "mirrored.jpg", 106.667, 60 },
        { "text.png", 60, 60 },
        { "empty.png", 60, 60 },
        { "missing.png", 60, 60 },
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.file);
        const auto size = RecordingHUDLayout::thumbnailSize(folder / expected.file);
        EXPECT_NEAR(size.width, expected.width, 0.001);
        EXPECT_NEAR(size.height, expected.height, 0.001);
    }

    // In the HUD: 60 × 60 until the size task has run, then the file's size; an unreadable latest
    // screenshot goes back to 60 × 60.
    startSession(1);
    auto capture = testing::RecordingSurfacesFixture::captureFile(20);
    capture.filename = "turned.jpg";
    // The file has to be in the session's own folder before the capture enters the model, because
    // the capture carries only a file name.
    std::filesystem::copy_file(folder / "turned.jpg", store->directory(model->active->id) / "turned.jpg");
    setCaptures({ capture });
    // Built by hand and not through showHUD, so that the layout can be measured once before the
    // host is shown and the size task has run.
    RecordingHUD hud;
    hud.model = model;
    auto host = RecordingHUD::makeHostView(hud);
    host->layoutSubtreeIfNeeded();
    EXPECT_NEAR(frameOf(*host, "thumbnail").width, 60, 0.01);
    show(host);
    EXPECT_NEAR(frameOf(*host, "thumbnail").width, 33.75, 0.01);
    EXPECT_NEAR(frameOf(*host, "thumbnail").height, 60, 0.01);
    // The slot: 107 × 60 with the thumbnail at its bottom left.
    const auto slot = frameOf(*host, "slot");
    // 107 leaves room for the 106.667 points of a 16:9 thumbnail, and the slot keeps that width
    // around the 33.75-point one.
    EXPECT_EQ(slot.width, 107);
    EXPECT_EQ(slot.height, 60);
    EXPECT_NEAR(frameOf(*host, "thumbnail").x, slot.x, 0.01);

    // No file of this name is copied into the session folder. The capture goes last in the list
    // because the thumbnail shows the last one.
    auto broken = testing::RecordingSurfacesFixture::captureFile(30);
    broken.filename = "missing.png";
    setCaptures({ capture, broken });
    advance(1, *host);
    EXPECT_NEAR(frameOf(*host, "thumbnail").width, 60, 0.01);
}

TEST_F(RecordingHUDTest, ANewScreenshotPopsTheThumbnailOncePerUpdate)
{
    startSession(1);
    const auto first = model->liveCaptures.get();
    auto host = showHUD();
    // Not on first display.
    advance(1, *host);
    EXPECT_TRUE(feedback.empty());
    EXPECT_EQ(pileScale(*host), 1);

    // Two screenshots in one update: one raise; the pop peaks at 1.06 after 0.22 s and settles.
    auto added = first;
    added.push_back(captureFile(20));
    added.push_back(captureFile(30));
    setCaptures(added);
    settle(*host);
    EXPECT_EQ(feedback, std::vector<int> { 1 });
    // Half-way up the rise the scale must lie strictly between rest and peak, which a jump
    // straight to the peak would fail.
    advance(0.11, *host);
    EXPECT_GT(pileScale(*host), 1);
    EXPECT_LT(pileScale(*host), RecordingHUD::popScale);
    advance(0.11, *host);
    EXPECT_NEAR(pileScale(*host), RecordingHUD::popScale, 0.001);
    // 3 points up at the peak, scaled about the bottom centre.
    const auto peak = frameOf(*host, "pile");
    advance(0.3, *host);
    EXPECT_EQ(pileScale(*host), 1);
    const auto rest = frameOf(*host, "pile");
    // Scaling about the bottom centre leaves the bottom edge and the horizontal middle where they
    // are, so the whole difference between the two bottom edges is the lift.
    EXPECT_NEAR(peak.y + peak.height, rest.y + rest.height - RecordingHUD::popLift, 0.01);
    EXPECT_NEAR(peak.x + peak.width / 2, rest.x + rest.width / 2, 0.01);
    advance(1, *host);
    EXPECT_EQ(feedback, std::vector<int> { 1 });

    // A removal does not pop, nor a reorder without a new identifier.
    setCaptures({ added[0], added[2] });
    setCaptures({ added[2], added[0] });
    // A pop would be at its peak 0.22 s after the change, so a scale of 1 at this moment rules one
    // out.
    advance(0.22, *host);
    EXPECT_EQ(feedback, std::vector<int> { 1 });
    EXPECT_EQ(pileScale(*host), 1);
}

TEST_F(RecordingHUDTest, UnderReduceMotionANewScreenshotChangesTheThumbnailWithoutMotion)
{
    windows->setReducesMotion(true);
    startSession(1);
    auto host = showHUD();
    auto added = model->liveCaptures.get();
    added.push_back(captureFile(20));
    setCaptures(added);
    // The steps add up to 0, 0.11, 0.22 and 0.44 s: the start, the middle of the rise, the peak
    // and the way back of the pop that must not happen.
    for (double step : { 0.0, 0.11, 0.11, 0.22 }) {
        advance(step, *host);
        EXPECT_EQ(pileScale(*host), 1);
        EXPECT_EQ(frameOf(*host, "pile").y, frameOf(*host, "thumbnail").y);
    }
    // Reduced motion drops the animation only; the feedback is still raised once.
    EXPECT_EQ(feedback, std::vector<int> { 1 });
}

TEST_F(RecordingHUDTest, WhileProcessingOnlyTheCapsuleShowsAndFollowsThePhase)
{
    startSession(2);
    auto host = showHUD();
    // Not recording, busy and without a presentation identifier: this combination replaces the
    // whole row by the capsule.
    model->recording = false;
    model->busy = true;
    model->phase = "Finishing…";
    const auto capsule = find(*host, "Finishing…");
    ASSERT_TRUE(capsule);
    EXPECT_FALSE(find(*host, "Screenshot"));
    EXPECT_FALSE(find(*host, "Preview screenshots"));
    EXPECT_FALSE(find(*host, "Stop"));
    // At the bottom centre of the 400 × 60 frame moved 16 right and 16 down.
    EXPECT_NEAR(capsule->frame.x + capsule->frame.width / 2, 216, 0.01);
    EXPECT_NEAR(capsule->frame.y + capsule->frame.height, 76, 0.01);
    model->phase = "Preparing result…";
    EXPECT_TRUE(find(*host, "Preparing result…"));
    EXPECT_FALSE(find(*host, "Finishing…"));

    // A start in progress shows the row with a capsule that is not busy.
    model->recordingPresentationID = std::string("start");
    EXPECT_FALSE(find(*host, "Preparing result…"));
    const auto stop = find(*host, "Stop");
    ASSERT_TRUE(stop);
    // The model is still busy here, so the presentation identifier alone brings the row back and
    // keeps Stop enabled.
    EXPECT_TRUE(stop->enabled);
    EXPECT_FALSE(find(*host, "Finishing session"));
    // Recording and busy: the row, with the capsule busy.
    model->recordingPresentationID = std::nullopt;
    model->recording = true;
    EXPECT_TRUE(find(*host, "Finishing session"));
    EXPECT_FALSE(find(*host, "Stop")->enabled);
    EXPECT_FALSE(find(*host, "Screenshot")->enabled);
}

TEST_F(RecordingHUDTest, WithManualScreenshotsOffDrawAndScreenshotIgnorePressesWhileStopWorks)
{
    startSession(1);
    auto options = model->options();
    options.manual = false;
    model->setOptions(options);
    int manual = 0;
    int toggles = 0;
    model->onCaptureManual = [&](bool) { ++manual; };
    model->onToggle = [&] { ++toggles; };
    auto host = showHUD();
    for (const std::string label : { "Draw on screen", "Screenshot" }) {
        const auto control = find(*host, label);
        ASSERT_TRUE(control) << label;
        EXPECT_FALSE(control->enabled);
        // Clicked although disabled, since the flag alone would not show that the press is
        // dropped.
        click(*host, label);
    }
    EXPECT_EQ(manual, 0);
    EXPECT_TRUE(find(*host, "Stop")->enabled);
    click(*host, "Stop");
    EXPECT_EQ(toggles, 1);
    // Dimmed: the disabled style's opacity.
    for (const std::string id : { "widget-draw", "widget-screenshot" })
        EXPECT_TRUE(hasAlpha(*viewWithId(*host, id), HoverControlStyle::disabledOpacity)) << id;

    options.manual = true;
    model->setOptions(options);
    std::vector<bool> draws;
    // The same host stays up, so the controls must come back to life when the option changes. The
    // recorded order tells them apart: Draw passes true, Screenshot passes false.
    model->onCaptureManual = [&](bool draw) { draws.push_back(draw); };
    settle(*host);
    click(*host, "Draw on screen");
    click(*host, "Screenshot");
    EXPECT_EQ(draws, (std::vector<bool> { true, false }));
}

TEST_F(RecordingHUDTest, PressesReachTheModelAndDrawingShowsFinishDrawing)
{
    startSession(2);
    auto host = showHUD();
    // The row starts 62 points in and 16 down, items aligned along their bottoms.
    const auto draw = find(*host, "Draw on screen");
    ASSERT_TRUE(draw);
    EXPECT_NEAR(draw->frame.x, 62, 0.01);
    const auto slot = frameOf(*host, "slot");
    EXPECT_NEAR(draw->frame.y + draw->frame.height, slot.y + slot.height, 0.01);
    EXPECT_NEAR(slot.y, 16, 0.01);

    model->drawingActive = true;
    const auto finish = find(*host, "Finish drawing");
    ASSERT_TRUE(finish);
    EXPECT_FALSE(find(*host, "Draw on screen"));

    // Remove withdraws the last capture from the result; the thumbnail opens the preview of the
    // (new) last one.
    const auto first = model->liveCaptures->front();
    // Of the two captures the last is withdrawn, so the one copied above must remain and be the
    // one previewed next.
    click(*host, "Remove screenshot from result");
    ASSERT_EQ(model->liveCaptures->size(), 1u);
    EXPECT_EQ(model->liveCaptures->front().id, first.id);
    click(*host, "Preview screenshots");
    ASSERT_TRUE(model->previewedCaptureID);
    EXPECT_EQ(*model->previewedCaptureID, first.id);
    // Disabled while busy.
    model->busy = true;
    EXPECT_FALSE(find(*host, "Remove screenshot from result")->enabled);
    model->busy = false;

    // Without an active session the slot stays empty.
    model->active = std::nullopt;
    // The list is written back with its remaining capture, so the empty slot follows from the
    // missing session and not from an empty list. The slot keeps its width of 107 all the same.
    model->liveCaptures = model->liveCaptures.get();
    EXPECT_FALSE(find(*host, "Preview screenshots"));
    EXPECT_EQ(frameOf(*host, "slot").width, 107);
}

TEST_F(RecordingHUDTest, TheBeamSurfaceIsFedTakesNoClicksAndIsHiddenFromAccessibility)
{
    // The engine and the appearance are set before the HUD is shown: the surfaces are copied then,
    // and the values are looked for in the script the web view was configured with.
    auto engine = std::make_shared<platform::web::WebEngineModel>();
    surfaces.engine = engine;
    preferences->setString("appearance", "light");
    startSession(1);
    model->captureBeamStartedAt = platform::Date { 800'000'123.0 };
    auto host = showHUD();
    ASSERT_EQ(engine->views().size(), 1u);
    const auto& scripts = engine->views().front()->configuration().userScripts;
    ASSERT_FALSE(scripts.empty());
    const auto& source = scripts.front().source;
    EXPECT_NE(source.find("\"surface\":\"captureBeam\""), std::string::npos) << source;
    EXPECT_NE(source.find("\"appearance\":\"light\""), std::string::npos) << source;
    EXPECT_NE(source.find("\"captureBeamStartedAt\":"), std::string::npos) << source;
    // The surface lies over the thumbnail, hidden from accessibility and taking no clicks: a click
    // on it opens the preview beneath.
    auto* surface = viewWithId(*host, "beam");
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->accessibility().hidden);
    EXPECT_TRUE(surface->takesNoHits());
    EXPECT_EQ(frameOf(*host, "beam"), frameOf(*host, "thumbnail"));
    const auto beam = frameOf(*host, "beam");
    clickAt(*host, beam.x + beam.width / 2, beam.y + beam.height / 2);
    EXPECT_TRUE(model->previewedCaptureID);
}

TEST_F(RecordingHUDTest, TheModelsHUDPanelHoldsTheHUD)
{
    // A separate model given the fixture's windows, so that the panel and its content come from
    // the model's own showHUD and not from the test's helper.
    auto given = dependencies();
    given.windows = windows;
    auto withPanels = makeModel(given);
    withPanels->showHUD();
    ASSERT_TRUE(withPanels->hud);
    auto host = std::dynamic_pointer_cast<ui::ViewHost>(withPanels->hud->contentView());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->frame().width, RecordingHUD::width);
    EXPECT_EQ(host->frame().height, RecordingHUD::height);
    EXPECT_TRUE(find(*host, "Screenshot"));
    EXPECT_EQ(host->effectiveEnvironment().colorScheme, ui::ColorScheme::dark);
    withPanels->hud->close();
}

TEST_F(RecordingHUDTest, RendersItsFiveStates)
{
    // Each entry sets only what differs from the reset in the loop below. "Processing" starts no
    // session, which leaves the model busy without recording and so shows the capsule alone.
    const struct {
        std::string name;
        std::function<void()> state;
    } states[] = {
        { "Starting", [this] { model->recordingPresentationID = std::string("start"); } },
        { "Recording",
            [this] {
                startSession(3);
                model->microphoneMeter->level = 0.2f;
            } },
        { "Drawing",
            [this] {
                startSession(1);
                model->drawingActive = true;
            } },
        { "Finishing",
            [this] {
                startSession(2);
                model->busy = true;
            } },
        { "Processing",
            [this] {
                model->busy = true;
                model->phase = "Preparing result…";
            } },
    };
    for (const auto& shown : states) {
        SCOPED_TRACE(shown.name);
        // All five states share one model, and "Finishing", for example, leaves it busy. Without
        // this reset the next picture would mix two states. A state that sets a further field
        // needs it put back here too.
        model->recordingPresentationID = std::nullopt;
        model->recording = false;
        model->busy = false;
        model->drawingActive = false;
        model->active = std::nullopt;
        model->liveCaptures = std::vector<Capture> {};
        model->includedCaptureCount = 0;
        shown.state();
        auto host = showHUD();
        // Gives the thumbnail's size task time to finish, so the picture does not show the 60 × 60
        // placeholder.
        advance(1, *host);
        const auto path = std::filesystem::current_path() / ("RecordingHUD" + shown.name + ".png");
        // The newest panel is the one just shown. The test asks only that the picture can be
        // written; its content is not compared with anything.
        ASSERT_TRUE(platform::OffscreenPresenter::writePNG(*panels.back(), 2, path));
        std::cout << "HUD render: " << path << "\n";
        panels.clear();
    }
}

} // namespace
} // namespace orvek
