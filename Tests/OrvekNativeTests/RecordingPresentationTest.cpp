// Presentation of a recording: the front end's handshake in Electron mode (the surfaces it must
// report, stale reports, the 5 s limit, a policy block), the HUD and display events, the recorded
// display chosen by clicks (and held while a drawing stays open), and the recording clock.

#include "RecordingTestSupport.h"

namespace orvek {
namespace {

class RecordingPresentationTest : public testing::RecordingFixture {
protected:
    void useElectron()
    {
        model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
        model->publishRecordingPresentation = [this] { ++publications; };
    }

    void report(const std::string& surface)
    {
        model->recordingSurfacePresented(model->recordingPresentationID.get().value_or(""), surface);
    }

    void click(platform::ScreenPoint at)
    {
        screen->setPointerLocation(at);
        platform::ApplicationEvent event;
        event.type = platform::ApplicationEventType::leftMouseDown;
        event.location = at;
        monitors->deliverToOtherApplication(event);
        scheduler.runUntilIdle();
    }

    int publications = 0;
};

TEST_F(RecordingPresentationTest, ElectronWaitsForTheHUDOnlyWithoutCapture)
{
    useElectron();
    model->setOptions(CaptureOptions { false, false, false });
    toggle();
    ASSERT_TRUE(model->recordingPresentationID.get());
    EXPECT_EQ(publications, 1);
    EXPECT_TRUE(model->starting);
    EXPECT_FALSE(model->hud);
    // The HUD asked for with an empty payload; the display reported by number.
    auto shown = std::ranges::find(hostEvents, std::string("showHUD"), [](const auto& event) { return event.first; });
    ASSERT_NE(shown, hostEvents.end());
    EXPECT_EQ(shown->second, platform::Json::object());
    auto display = std::ranges::find(hostEvents, std::string("recordingDisplay"), [](const auto& event) { return event.first; });
    ASSERT_NE(display, hostEvents.end());
    EXPECT_EQ(display->second, (platform::Json { { "displayID", 1 } }));

    report("hud");
    scheduler.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(model->recording);
    EXPECT_FALSE(model->starting);
    EXPECT_FALSE(model->recordingPresentationID.get());
    EXPECT_TRUE(borders.empty() && hudPlacements.empty());
}

TEST_F(RecordingPresentationTest, StaleReportsDoNotCountAndTheHandshakeEndsAfterFiveSeconds)
{
    useElectron();
    toggle();
    const auto presentation = model->recordingPresentationID.get();
    ASSERT_TRUE(presentation);
    model->recordingSurfacePresented("an earlier presentation", "hud");
    model->recordingSurfacePresented("an earlier presentation", "glow");
    report("hud");
    report("toolbar");
    // With capture on, "glow" is awaited as well.
    scheduler.advance(std::chrono::milliseconds(4'990));
    EXPECT_TRUE(model->starting);
    EXPECT_EQ(model->presentedRecordingSurfaces, (std::set<std::string> { "hud" }));

    scheduler.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.state->handshake, std::optional(false));
    EXPECT_FALSE(model->recording);
    EXPECT_FALSE(model->starting);
    EXPECT_EQ(model->noticeMessage, AppModel::startFailureMessage(AppModel::StartStage::microphone));
    EXPECT_EQ(store->load().front().state, "failed");
    // After the start, reports of its presentation count for nothing.
    model->recordingSurfacePresented(*presentation, "glow");
    EXPECT_FALSE(model->presentedRecordingSurfaces.contains("glow"));
}

TEST_F(RecordingPresentationTest, APolicyBlockDuringTheHandshakeRefusesEvenWithEverySurface)
{
    useElectron();
    toggle();
    model->recordingBlocked = true;
    report("hud");
    report("glow");
    scheduler.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(recorder.state->handshake, std::optional(false));
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(count("recording_failed"), 1);
}

TEST_F(RecordingPresentationTest, WindowModeHandshakeShowsTheHUDWithoutWaiting)
{
    screen->setPointerLocation({ 2000, 100 });
    recorder.state->holdStart = true;
    toggle();
    ASSERT_TRUE(model->hud);
    recorder.release();
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.state->handshake, std::optional(true));
    EXPECT_TRUE(model->recording);
    EXPECT_EQ(publications, 0);
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(2));
    EXPECT_EQ(borders, (std::vector<std::uint32_t> { 2 }));
    EXPECT_TRUE(model->hud->isVisible());

    // Outside every screen the HUD keeps its place (no placement); the main screen is chosen.
    const auto placements = hudPlacements.size();
    screen->setPointerLocation({ -500, -500 });
    EXPECT_EQ(model->screenUnderPointer(true), std::optional(mainScreen));
    model->showHUD();
    EXPECT_EQ(hudPlacements.size(), placements);
}

TEST_F(RecordingPresentationTest, ClicksMoveTheRecordingAndAnOpenDrawingHoldsIt)
{
    toggle();
    ASSERT_TRUE(model->recording);
    borders.clear();

    click({ 500, 500 });
    EXPECT_TRUE(borders.empty());

    // A drawing that stays open after its save keeps the display.
    model->drawing = std::make_shared<DrawingPanel>(windows, platform::ScreenRect { { 0, 0 }, { 100, 100 } });
    int saves = 0;
    model->drawingSave = [&saves] { ++saves; };
    click({ 2000, 100 });
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(1));

    // A save that closes it lets the display change.
    model->drawingSave = [this, &saves] {
        ++saves;
        model->drawing.reset();
    };
    click({ 2000, 100 });
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(2));
    EXPECT_EQ(borders, (std::vector<std::uint32_t> { 2 }));
}

TEST_F(RecordingPresentationTest, TheClockPublishesOncePerWholeSecond)
{
    int changes = 0;
    model->addObserver([&changes] { ++changes; });
    model->updateRecordingMeter(2.9, 0.25F);
    EXPECT_EQ(model->elapsedSecond, 2);
    EXPECT_EQ(changes, 1);
    model->updateRecordingMeter(2.95, 0.5F);
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(model->elapsed, 2.95);
    EXPECT_FLOAT_EQ(model->microphoneMeter->level.get(), 0.5F);
    model->updateRecordingMeter(3.0, 0);
    EXPECT_EQ(model->elapsedSecond, 3);
    EXPECT_EQ(changes, 2);
}

TEST_F(RecordingPresentationTest, TheMeterNotifiesOnlyAChangedLevel)
{
    int notified = 0;
    auto subscription = model->microphoneMeter->level.observe([&notified] { ++notified; });
    struct Tick {
        float rms;
        int notified;
    };
    // A silent microphone's repeated 0 notifies nothing; each real change notifies once, also
    // back to a level shown before.
    const Tick ticks[] = { { 0, 0 }, { 0, 0 }, { 0.25F, 1 }, { 0.25F, 1 }, { 0.5F, 2 }, { 0, 3 }, { 0, 3 } };
    double time = 1;
    for (const auto& tick : ticks) {
        model->updateRecordingMeter(time += 0.05, tick.rms);
        EXPECT_FLOAT_EQ(model->microphoneMeter->level.get(), tick.rms);
        EXPECT_EQ(notified, tick.notified) << "after level " << tick.rms;
    }
}

TEST_F(RecordingPresentationTest, NoDisplayIsChosenOutsideAStart)
{
    model->selectRecordingDisplay(sideScreen, RecordingDisplayTarget::Input::click);
    EXPECT_FALSE(model->displayTarget.displayID);
    EXPECT_TRUE(borders.empty());
}

} // namespace
} // namespace orvek
