// The model's own recording panels: the border around the recorded display, the HUD's place with
// and without a capture preview (lowered, lifted by the pointer, jumping when motion is reduced),
// clicks that choose the display, the preview's closing, the Electron events that replace the
// panels, and the recording shortcut request.

#include "RecordingTestSupport.h"

namespace orvek {
namespace {

class AppModelPresentationTest : public testing::LiveRecordingFixture {
protected:
    AppModelPresentationTest()
        : LiveRecordingFixture(true)
    {
        // A main display with 20 points of dock at its bottom, so the lifted HUD's place shows.
        screen->setScreens({ dockedMain, smallSide });
    }

    // The HUD's origin once a running move has ended.
    platform::ScreenPoint settledHUD()
    {
        scheduler.advance(std::chrono::milliseconds(500));
        return model->hud->frame().origin;
    }

    void openPreview()
    {
        Capture capture;
        capture.id = platform::UUID::generate();
        model->previewLiveCapture(capture);
        scheduler.runUntilIdle();
    }

    void movePointer(platform::ScreenPoint to)
    {
        screen->setPointerLocation(to);
        scheduler.advance(AppModel::previewHoverInterval);
    }

    // The HUD is centred: 160 − 216.
    static constexpr double hudX = -56;
    static constexpr double liftedY = 28;
    static constexpr double loweredY = -30;
    const platform::ScreenInfo dockedMain { 1, { { 0, 0 }, { 320, 180 } }, { { 0, 20 }, { 320, 136 } }, 1 };
};

TEST_F(AppModelPresentationTest, TheBorderFramesTheRecordedDisplayAndTheHUDSitsAboveTheDock)
{
    startRecording();
    ASSERT_TRUE(model->border);
    const auto& border = *model->border;
    EXPECT_EQ(border.identifier(), std::optional<std::string>("recording-border"));
    EXPECT_EQ(border.level(), 999);
    EXPECT_TRUE(border.ignoresMouseEvents());
    EXPECT_FALSE(border.hasShadow());
    EXPECT_EQ(border.collectionBehavior(),
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
    EXPECT_TRUE(border.isVisible());
    EXPECT_EQ(border.frame(), dockedMain.frame);

    ASSERT_TRUE(model->hud);
    EXPECT_TRUE(model->hud->isVisible());
    EXPECT_EQ(settledHUD(), (platform::ScreenPoint { hudX, liftedY }));

    // A click on the other display re-frames the same border and moves the HUD there.
    const auto* first = model->border.get();
    platform::ApplicationEvent click;
    click.type = platform::ApplicationEventType::rightMouseDown;
    click.location = { 400, 50 };
    screen->setPointerLocation(click.location);
    monitors->deliverToOtherApplication(click);
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(2));
    EXPECT_EQ(model->border.get(), first);
    EXPECT_EQ(model->border->frame(), smallSide.frame);
    EXPECT_EQ(settledHUD(), (platform::ScreenPoint { 320 + 100 - 216, 8 }));
}

TEST_F(AppModelPresentationTest, ClicksChooseTheFirstScreenHoldingThemAndNoScreenChangesNothing)
{
    startRecording();
    const auto before = settledHUD();

    // Outside every screen, from another application or from a window of ours.
    platform::ApplicationEvent outside;
    outside.type = platform::ApplicationEventType::leftMouseDown;
    outside.location = { 5000, 5000 };
    screen->setPointerLocation(outside.location);
    monitors->deliverToOtherApplication(outside);
    outside.windowNumber = model->hud->windowNumber();
    EXPECT_EQ(monitors->deliverToApplication(outside), std::optional(outside));
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(1));
    EXPECT_EQ(model->border->frame(), dockedMain.frame);
    EXPECT_EQ(settledHUD(), before);

    // A click in one of our windows counts where it lands, not where the pointer was sampled.
    platform::ApplicationEvent local;
    local.type = platform::ApplicationEventType::otherMouseDown;
    local.location = { 400, 50 };
    local.windowNumber = model->hud->windowNumber();
    screen->setPointerLocation({ 100, 100 });
    EXPECT_EQ(monitors->deliverToApplication(local), std::optional(local));
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(2));
}

TEST_F(AppModelPresentationTest, APreviewLowersTheHUDAndThePointerLiftsItWithinOnePoll)
{
    startRecording();
    settledHUD();
    openPreview();
    EXPECT_TRUE(model->hud->isMoving());
    EXPECT_EQ(settledHUD(), (platform::ScreenPoint { hudX, loweredY }));
    EXPECT_FALSE(model->previewHUDRaised);

    // Over the visible part of the lowered HUD.
    movePointer({ 100, 10 });
    EXPECT_TRUE(model->previewHUDRaised);
    EXPECT_EQ(settledHUD(), (platform::ScreenPoint { hudX, liftedY }));

    // While raised the zone reaches the lifted HUD's top (108); above it the HUD lowers again.
    movePointer({ 100, 100 });
    EXPECT_TRUE(model->previewHUDRaised);
    movePointer({ 100, 150 });
    EXPECT_FALSE(model->previewHUDRaised);
    EXPECT_EQ(settledHUD(), (platform::ScreenPoint { hudX, loweredY }));

    // Below the screen's bottom edge the zone is cut off.
    movePointer({ 100, -10 });
    EXPECT_FALSE(model->previewHUDRaised);

    // Closing puts the HUD back in its lifted place and ends the polling.
    model->closeCapturePreview();
    EXPECT_FALSE(model->capturePreview);
    EXPECT_FALSE(model->previewHoverTask);
    EXPECT_EQ(settledHUD(), (platform::ScreenPoint { hudX, liftedY }));
    movePointer({ 100, 10 });
    EXPECT_FALSE(model->previewHUDRaised);
}

TEST_F(AppModelPresentationTest, ReducedMotionMakesTheHUDJump)
{
    startRecording();
    settledHUD();
    windows->setReducesMotion(true);
    openPreview();
    EXPECT_FALSE(model->hud->isMoving());
    EXPECT_EQ(model->hud->frame().origin, (platform::ScreenPoint { hudX, loweredY }));
}

TEST_F(AppModelPresentationTest, ElectronSendsOnlyEventsInPlaceOfPanels)
{
    model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
    hostEvents.clear();

    // No display chosen yet: the border's event carries null; the HUD's the screen's number.
    model->showBorder(smallSide);
    model->positionHUD(smallSide, false);
    model->closeCapturePreview();
    const std::vector<std::pair<std::string, platform::Json>> expected {
        { "recordingDisplay", platform::Json { { "displayID", nullptr } } },
        { "recordingDisplay", platform::Json { { "displayID", 2 } } },
        { "closePreview", platform::Json::object() },
    };
    EXPECT_EQ(hostEvents, expected);
    EXPECT_FALSE(model->border);
}

TEST_F(AppModelPresentationTest, EveryShortcutSettingsRequestIsANewIdentifier)
{
    model->showRecordingShortcutSettings();
    const auto first = model->shortcutSettingsRequest.get();
    model->showRecordingShortcutSettings();
    const auto second = model->shortcutSettingsRequest.get();
    EXPECT_TRUE(platform::UUID::fromString(first));
    EXPECT_TRUE(platform::UUID::fromString(second));
    EXPECT_NE(first, second);
}

} // namespace
} // namespace orvek
