/*
 * Drives ScreenRecorder against a simulated window server on virtual time and checks the shots,
 * content filters and errors it produces. The fixture's model holds screens, other processes'
 * windows and the pointer, while panels shown through the application's window list stand for this
 * app's own windows. Each capture runs as a coroutine to its end before the test goes on. Windows
 * are filled with distinct colours, so sampling one pixel tells whether a window was left out, and
 * the model's fetch count tells whether a cached snapshot was reused. The static tests need no
 * window server and check sizing and the matching of processes and titles.
 */
#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "OrvekNative/Shell/LocalError.h"
#include "ScreenTestFixture.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/ScopedEnvironmentVariable.h"

#include <unistd.h>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;
using orvek::testing::ScopedEnvironmentVariable;
using Annotations = ScreenRecorder::Annotations;
using PracticeWindow = ScreenRecorder::PracticeWindow;

namespace {

// Must stay equal to the number in the ORVEK_ELECTRON_PID text that the fixture below sets, or the
// windows given this process no longer count as the front end's.
constexpr std::int32_t electronPID = 4242;
const std::string noDisplay = "No display is available to capture.";
const std::string displayChanged = "The display changed. Try capturing again.";

class ScreenRecorderTest : public orvek::testing::ScreenTestFixture {
protected:
    // The recorder works on the same model and window list that the tests change, so screens,
    // pointer or panels altered after its creation take effect in the next capture.
    ScreenRecorder makeRecorder(const std::string& profile)
    {
        AppIdentity identity;
        identity.profile = profile;
        return ScreenRecorder(model, windows, identity);
    }

    // Runs one capture to completion and rethrows its error, which is what lets the tests wrap
    // this call in EXPECT_THROW_CASE. The recorder is captured by reference, so it has to outlive
    // the run. An empty display number means the screen under the pointer.
    ScreenShot capture(ScreenRecorder& recorder, std::optional<std::uint32_t> display = 1,
        Annotations annotations = Annotations::excluded, PracticeWindow practice = PracticeWindow::excluded)
    {
        return run<ScreenShot>(
            [&recorder, display, annotations, practice] { return recorder.capture(display, annotations, practice); });
    }

    // The colour at a global point of the main display in a shot of it.
    static PanelColor colorAt(const ScreenShot& shot, ScreenPoint point)
    {
        // Global y grows upwards while pixel rows count from the top, hence the flip. On the 400 x
        // 300 display with an 800 x 600 image, point 30,30 becomes column 60 and row 0.9 x 600 =
        // 540. The point must lie inside the display and above its bottom edge: at minY the row
        // would equal the image height, one past the last.
        auto x = static_cast<std::size_t>((point.x - shot.bounds.minX()) / shot.bounds.size.width * shot.image->width);
        auto y = static_cast<std::size_t>((1 - (point.y - shot.bounds.minY()) / shot.bounds.size.height) * shot.image->height);
        const auto* pixel = &shot.image->pixels[(y * shot.image->width + x) * 4];
        return { pixel[0], pixel[1], pixel[2], pixel[3] };
    }

    // Places four 40-point squares side by side with gaps of 10, so their centres are at x 30, 80,
    // 130 and 180 with y 30. The first three belong to the front end's process; the fourth repeats
    // the border's title under another process, to show that a title alone does not exclude a
    // window.
    void addElectronWindows()
    {
        addWindow(11, electronPID, "Orvek Guided Practice", { { 10, 10 }, { 40, 40 } }, practiceColor);
        addWindow(12, electronPID, "Orvek Recording Border", { { 60, 10 }, { 40, 40 } }, borderColor);
        addWindow(13, electronPID, "Orvek Capture Overlay: display 1", { { 110, 10 }, { 40, 40 } }, overlayColor);
        addWindow(14, 777, "Orvek Recording Border", { { 160, 10 }, { 40, 40 } }, otherColor);
    }

    void addWindow(std::uint32_t id, std::int32_t pid, std::string title, ScreenRect frame, PanelColor fill)
    {
        model->addWindow({ id, pid, "app", std::move(title), frame, fill, nullptr });
    }

    // Identifier and colour are set before the panel is ordered front, so it is complete by the
    // time a capture can see it. The class matters as well as the identifier: drawing chooses a
    // DrawingPanel, otherwise a FloatingPanel is made.
    std::shared_ptr<Panel> showPanel(bool drawing, std::optional<std::string> identifier, ScreenRect frame, PanelColor fill)
    {
        std::shared_ptr<Panel> panel;
        if (drawing) {
            panel = std::make_shared<DrawingPanel>(windows, frame);
        } else {
            panel = std::make_shared<FloatingPanel>(windows, frame);
        }
        panel->setIdentifier(std::move(identifier));
        panel->setFillColor(fill);
        panel->orderFront();
        return panel;
    }

    // Set for the lifetime of the fixture, so each test built on it sees process 4242 as the front
    // end.
    ScopedEnvironmentVariable electron { "ORVEK_ELECTRON_PID", "4242" };
    // Nothing here passes this colour to the model: it has to equal the background the model draws
    // where no window lies. The other fills differ from it and from each other, so a sampled pixel
    // has one explanation.
    const PanelColor desktop { 40, 60, 90, 255 };
    const PanelColor practiceColor { 255, 0, 0, 255 };
    const PanelColor borderColor { 0, 255, 0, 255 };
    const PanelColor overlayColor { 0, 0, 255, 255 };
    const PanelColor otherColor { 255, 255, 0, 255 };
    const PanelColor panelColor { 255, 0, 255, 255 };
};

} // namespace

TEST(ScreenRecorderStaticTest, CaptureConfigurationNeverEnlargesAndCapsTheLongerSideAt3840)
{
    struct Case {
        ScreenSize size;
        double scale;
        std::int64_t width;
        std::int64_t height;
    };
    // The size in pixels is points times scale, shrunk by one factor for both sides when the
    // longer exceeds 3840. 2560 x 1440 at 2 would be 5120 x 2880; the factor 0.75 makes it 3840 x
    // 2160. 1080 x 1920 at 2 has a longer side of exactly 3840 and stays as it is. An empty size
    // still gives 1 x 1, so neither side is ever 0 in these rows.
    const Case cases[] = {
        { { 1728, 1117 }, 2, 3456, 2234 },
        { { 2560, 1440 }, 2, 3840, 2160 },
        { { 1080, 1920 }, 2, 2160, 3840 },
        { { 1920, 1080 }, 1, 1920, 1080 },
        { { 5000, 1 }, 1, 3840, 1 }, // a height that rounds to 0 is at least 1
        { { 0, 0 }, 2, 1, 1 },
    };
    for (const auto& c : cases) {
        auto configuration = ScreenRecorder::captureConfiguration(c.size, c.scale);
        EXPECT_EQ(configuration.width, c.width) << c.size.width << " x " << c.size.height << " @" << c.scale;
        EXPECT_EQ(configuration.height, c.height) << c.size.width << " x " << c.size.height << " @" << c.scale;
        EXPECT_TRUE(configuration.showsCursor);
        EXPECT_FALSE(configuration.capturesAudio);
    }
}

TEST(ScreenRecorderStaticTest, ElectronOwnerIsTheSigned32BitDecimalOfTheVariable)
{
    struct Case {
        const char* value;
        std::optional<std::int32_t> pid;
        bool expected;
    };
    // The rejected texts are paired with the number a lenient parser would return: 12 for "12a", 0
    // for a lone "+", and the smallest 32-bit value for 2147483648, which is what it would wrap
    // to. A single sign is allowed, a leading space is not, and a missing process ID never
    // matches.
    const Case cases[] = {
        { nullptr, 123, false },
        { "", 123, false },
        { "123", 123, true },
        { "+123", 123, true },
        { "-5", -5, true },
        { "12a", 12, false },
        { "2147483648", std::numeric_limits<std::int32_t>::min(), false },
        { "2147483647", std::numeric_limits<std::int32_t>::max(), true },
        { "-2147483648", std::numeric_limits<std::int32_t>::min(), true },
        { " 123", 123, false },
        { "+", 0, false },
        { "+-5", -5, false },
        { "123", 124, false },
        { "123", std::nullopt, false },
    };
    for (const auto& c : cases) {
        // A null value stands for an unset variable, which must answer the same as an empty one.
        ScopedEnvironmentVariable variable("ORVEK_ELECTRON_PID", c.value);
        EXPECT_EQ(ScreenRecorder::isElectronOwner(c.pid), c.expected)
            << (c.value ? c.value : "(unset)") << " vs " << c.pid.value_or(0);
    }
}

TEST(ScreenRecorderStaticTest, ElectronWindowsLeftOutAreTheBorderAndTheCaptureOverlays)
{
    ScopedEnvironmentVariable variable("ORVEK_ELECTRON_PID", "77");
    struct Case {
        std::optional<std::int32_t> pid;
        std::optional<std::string> title;
        bool expected;
    };
    // The border's title has to match exactly, so a trailing space is enough to keep that window.
    // The overlay's title is matched as a prefix that includes the space after the colon: nothing
    // need follow it, but without the space there is no match. The process must match as well.
    const Case cases[] = {
        { 77, "Orvek Recording Border", true },
        { 77, "Orvek Capture Overlay: 1", true },
        { 77, "Orvek Capture Overlay: ", true },
        { 77, "Orvek Capture Overlay:", false },
        { 77, "Orvek Recording Border ", false },
        { 77, "Orvek Guided Practice", false },
        { 77, std::nullopt, false },
        { 78, "Orvek Recording Border", false },
        { std::nullopt, "Orvek Recording Border", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenRecorder::excludesElectronWindow(c.pid, c.title), c.expected) << c.title.value_or("(none)");
    }
}

TEST_F(ScreenRecorderTest, AssemblesTheShotOfTheRequestedDisplay)
{
    auto recorder = makeRecorder("packaged");
    // 75 points below the top of a 300-point screen is a quarter of its height, and 100 of 400
    // points is a quarter of its width.
    model->setPointerLocation({ 100, 300 - 75 });
    // Moves the clock off its starting value, so that the time stored with the pointer is compared
    // with something other than the start.
    scheduler.advance(5s);
    auto shot = capture(recorder, 1);

    ASSERT_TRUE(shot.image);
    EXPECT_EQ(shot.image->width, 800u);
    EXPECT_EQ(shot.image->height, 600u);
    EXPECT_EQ(shot.displayID, 1u);
    EXPECT_EQ(shot.bounds, mainScreen.frame);
    EXPECT_DOUBLE_EQ(shot.pointer.x, 0.25);
    EXPECT_DOUBLE_EQ(shot.pointer.y, 0.25) << "y counts from the top";
    EXPECT_DOUBLE_EQ(shot.pointer.time, scheduler.clock()->seconds(ClockKind::uptime));
    // 24 points of menu bar are 48 of the 600 pixel rows.
    EXPECT_EQ(shot.keyframeNoiseFilter, (KeyframeNoiseFilter { 800, 48, 2.0 }));
    EXPECT_EQ(colorAt(shot, { 300, 200 }), desktop);
}

TEST_F(ScreenRecorderTest, WithoutANumberTheScreenUnderThePointerIsCaptured)
{
    auto recorder = makeRecorder("packaged");
    // Display 2 starts at x 400 and is 640 wide, so the pointer is halfway across. It is 120 of
    // 480 points above the bottom, which is 0.75 counted from the top.
    model->setPointerLocation({ 400 + 320, 120 });
    auto shot = capture(recorder, std::nullopt);
    EXPECT_EQ(shot.displayID, 2u);
    EXPECT_DOUBLE_EQ(shot.pointer.x, 0.5);
    EXPECT_DOUBLE_EQ(shot.pointer.y, 0.75);

    // Off every screen: the main screen, with the pointer outside 0...1.
    model->setPointerLocation({ -100, 2000 });
    // Positions are not clamped to the screen: x is -100 / 400 = -0.25, and y is (300 - 2000) /
    // 300, also negative.
    shot = capture(recorder, std::nullopt);
    EXPECT_EQ(shot.displayID, 1u);
    EXPECT_LT(shot.pointer.x, 0);
    EXPECT_LT(shot.pointer.y, 0);
}

TEST_F(ScreenRecorderTest, MenuBarHeightFollowsTheVisibleFrameAndTheStatusBar)
{
    struct Case {
        const char* name;
        bool menuBarVisible;
        double visibleTop;
        std::int64_t topRightHeight;
    };
    // The height is the gap between the screen's top at 300 and the visible frame, times scale 2:
    // 300 - 276 = 24 points give 48 pixels. A visible top of 240 leaves 60 points, yet the result
    // stays at 48 because the gap is capped at the status bar's 24 points. With the menu bar
    // hidden the gap does not count at all.
    const Case cases[] = {
        { "visible menu bar", true, 276, 48 },
        { "hidden menu bar", false, 276, 0 },
        { "visible frame reaching the top", true, 300, 0 },
        { "limited to the status bar thickness", true, 240, 48 },
    };
    for (const auto& c : cases) {
        // Works on a copy of the main screen. Its visible frame starts at y 0, so setting the
        // height also sets the top.
        auto screen = mainScreen;
        screen.visibleFrame.size.height = c.visibleTop;
        model->setScreens({ screen });
        model->setMenuBarVisible(c.menuBarVisible);
        auto recorder = makeRecorder("packaged");
        EXPECT_EQ(capture(recorder).keyframeNoiseFilter.topRightHeight, c.topRightHeight) << c.name;
    }
}

TEST_F(ScreenRecorderTest, MissingScreenFailsWithoutTouchingTheCache)
{
    auto recorder = makeRecorder("packaged");
    capture(recorder);
    auto cached = recorder.content();
    auto refreshed = recorder.refreshedAt();

    // Three ways to end without a display: a number no screen has, a screen under the pointer that
    // has no number, and no screens at all.
    EXPECT_THROW_CASE(capture(recorder, 9), LocalError, message(), noDisplay);
    auto unnumbered = mainScreen;
    unnumbered.number.reset();
    model->setScreens({ unnumbered });
    EXPECT_THROW_CASE(capture(recorder, std::nullopt), LocalError, message(), noDisplay);
    model->setScreens({});
    EXPECT_THROW_CASE(capture(recorder, std::nullopt), LocalError, message(), noDisplay);

    // The count stays at the one fetch of the first capture, so the screen is looked up before any
    // content is asked for.
    EXPECT_EQ(model->contentFetchCount(), 1);
    EXPECT_EQ(recorder.content(), cached);
    EXPECT_EQ(recorder.refreshedAt(), refreshed);
}

TEST_F(ScreenRecorderTest, DisplayMissingFromTheSnapshotDropsTheCache)
{
    auto recorder = makeRecorder("packaged");
    // Display 2 remains among the screens but is missing from the fetched content. The recorder
    // therefore gets past the screen lookup and fails on the snapshot, with the other message.
    model->setListedInContent(2, false);
    EXPECT_THROW_CASE(capture(recorder, 2), LocalError, message(), displayChanged);
    EXPECT_FALSE(recorder.content());

    // From the cache: display 1 fills it, then display 2 is asked within 3 seconds.
    capture(recorder, 1);
    ASSERT_TRUE(recorder.content());
    EXPECT_THROW_CASE(capture(recorder, 2), LocalError, message(), displayChanged);
    // One fetch for the first failure and one for display 1. The last request added none, and its
    // failure still discards the snapshot, so the next capture would have to fetch again.
    EXPECT_EQ(model->contentFetchCount(), 2) << "the cached snapshot was used";
    EXPECT_FALSE(recorder.content());
}

TEST_F(ScreenRecorderTest, WindowServerErrorsPassUnchangedAndKeepTheCache)
{
    auto recorder = makeRecorder("packaged");
    // The injected failure hits a single fetch, as the plain capture further down shows. With no
    // content obtained there is nothing to cache.
    model->failNextContentFetch(std::make_exception_ptr(ScreenCaptureError(ScreenCaptureError::Kind::contentUnavailable)));
    EXPECT_THROW_CASE(capture(recorder), ScreenCaptureError, kind, ScreenCaptureError::Kind::contentUnavailable);
    EXPECT_FALSE(recorder.content());

    capture(recorder);
    auto cached = recorder.content();
    // This failure comes after the snapshot is in place. The content itself is not in doubt, so it
    // stays cached, unlike when a display is missing from it.
    model->failNextCapture(std::make_exception_ptr(ScreenCaptureError(ScreenCaptureError::Kind::captureFailed)));
    EXPECT_THROW_CASE(capture(recorder), ScreenCaptureError, kind, ScreenCaptureError::Kind::captureFailed);
    EXPECT_EQ(recorder.content(), cached);
}

TEST_F(ScreenRecorderTest, SnapshotIsReusedForThreeSecondsWhileTheOverlaysStayTheSame)
{
    auto recorder = makeRecorder("packaged");
    capture(recorder);
    scheduler.advance(2900ms);
    capture(recorder);
    EXPECT_EQ(model->contentFetchCount(), 1) << "2.9 s apart";

    // By now 6 s have passed since the fetch and 3.1 s since the last capture, so the snapshot is
    // too old by either measure.
    scheduler.advance(3100ms);
    capture(recorder);
    EXPECT_EQ(model->contentFetchCount(), 2) << "3.1 s apart";

    // A capture preview shown in between forces a fetch; the next capture reuses that one.
    auto preview = showPanel(true, "capture-preview", { { 10, 10 }, { 50, 50 } }, panelColor);
    // The snapshot is just 1 s old here, so age cannot cause the next fetch; the changed set of
    // overlays does.
    scheduler.advance(1s);
    capture(recorder);
    EXPECT_EQ(model->contentFetchCount(), 3);
    EXPECT_EQ(recorder.previousOverlays(), (std::set<std::uint32_t> { preview->windowNumber() }));
    capture(recorder);
    EXPECT_EQ(model->contentFetchCount(), 3);
    // Hiding it changes the set again.
    preview->orderOut();
    // The set is empty again and so differs from the one remembered with the preview in it. A
    // removal counts as much as an addition.
    capture(recorder);
    EXPECT_EQ(model->contentFetchCount(), 4);
}

TEST_F(ScreenRecorderTest, PendingTutorialDevelopmentProfileAndAClockSetBackForceAFetch)
{
    auto packaged = makeRecorder("packaged");
    capture(packaged);
    // No time has passed, so asking for the practice window is the sole reason for this second
    // fetch.
    capture(packaged, 1, Annotations::excluded, PracticeWindow::included);
    EXPECT_EQ(model->contentFetchCount(), 2);

    auto development = makeRecorder("development");
    // The development profile fetches on both captures although nothing changed between them,
    // which takes the count from 2 to 4.
    capture(development);
    capture(development);
    EXPECT_EQ(model->contentFetchCount(), 4);

    capture(packaged);
    EXPECT_EQ(model->contentFetchCount(), 4) << "the snapshot of the practice capture is reused";
    auto now = scheduler.clock()->date();
    // An hour back puts the snapshot's date ahead of the clock. Its age is then negative, which a
    // plain check for less than 3 s would accept.
    scheduler.clock()->setDate(now.addingTimeInterval(-3600));
    capture(packaged);
    EXPECT_EQ(model->contentFetchCount(), 5) << "a snapshot from the future is not reused";
}

TEST_F(ScreenRecorderTest, PackagedProfileLeavesOutThisAppAndTheFrontEndButThePendingPractice)
{
    addElectronWindows();
    auto hud = showPanel(false, "recording-hud", { { 210, 10 }, { 40, 40 } }, panelColor);
    auto recorder = makeRecorder("packaged");

    auto shot = capture(recorder);
    EXPECT_EQ(model->lastFilter()->kind, ContentFilter::Kind::excludingApplications);
    // Two processes are excluded as a whole: this application, whose panel vanishes, and the front
    // end, whose three windows vanish.
    EXPECT_EQ(model->lastFilter()->excludedProcessIDs.size(), 2u);
    EXPECT_EQ(colorAt(shot, { 30, 30 }), desktop) << "practice window without a pending tutorial";
    EXPECT_EQ(colorAt(shot, { 80, 30 }), desktop);
    EXPECT_EQ(colorAt(shot, { 130, 30 }), desktop);
    EXPECT_EQ(colorAt(shot, { 180, 30 }), otherColor) << "another process's window of that title stays";
    EXPECT_EQ(colorAt(shot, { 230, 30 }), desktop) << "our own panel";

    // The practice window comes back while the border of the same process stays out, so the
    // exception applies to the window and not to its process.
    shot = capture(recorder, 1, Annotations::excluded, PracticeWindow::included);
    EXPECT_EQ(colorAt(shot, { 30, 30 }), practiceColor);
    EXPECT_EQ(colorAt(shot, { 80, 30 }), desktop);
    EXPECT_EQ(colorAt(shot, { 230, 30 }), desktop);
}

TEST_F(ScreenRecorderTest, DevelopmentProfileLeavesOutTheNamedOverlaysOnly)
{
    addElectronWindows();
    auto hud = showPanel(false, "recording-hud", { { 210, 10 }, { 40, 40 } }, panelColor);
    auto drawing = showPanel(true, "annotation-overlay", { { 10, 100 }, { 40, 40 } }, panelColor);
    auto other = showPanel(false, std::nullopt, { { 60, 100 }, { 40, 40 } }, panelColor);
    auto recorder = makeRecorder("development");

    // Here the filter names single windows. The practice window therefore shows without being
    // asked for, while the border, the capture overlay and the recording panel stay out by title
    // or identifier.
    auto shot = capture(recorder, 1, Annotations::included);
    EXPECT_EQ(model->lastFilter()->kind, ContentFilter::Kind::excludingWindows);
    EXPECT_EQ(colorAt(shot, { 30, 120 }), panelColor) << "the drawing overlay while annotations are included";
    EXPECT_EQ(colorAt(shot, { 80, 120 }), panelColor) << "a panel without an overlay identifier";
    EXPECT_EQ(colorAt(shot, { 230, 30 }), desktop);
    EXPECT_EQ(colorAt(shot, { 30, 30 }), practiceColor);
    EXPECT_EQ(colorAt(shot, { 80, 30 }), desktop);
    EXPECT_EQ(colorAt(shot, { 130, 30 }), desktop);
    EXPECT_EQ(colorAt(shot, { 180, 30 }), otherColor);

    // The annotations choice affects the drawing overlay at 30,120; the panel without an
    // identifier at 80,120 shows either way.
    shot = capture(recorder, 1, Annotations::excluded);
    EXPECT_EQ(colorAt(shot, { 30, 120 }), desktop);
    EXPECT_EQ(colorAt(shot, { 80, 120 }), panelColor);
}
