// The main window's content: which screen the arguments and the model choose, the colour scheme
// and background rules, and the splash's timer.

#include "ReviewWindowTestSupport.h"
#include "OrvekNative/Window/AppRoot.h"
#include "OrvekNative/Design/WidgetPreview.h"
#include "OrvekNative/Window/MainView.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/ViewHost.h"

using namespace orvek;
using RootScreen = AppRoot::Screen;
using RootScheme = platform::ui::ColorScheme;

namespace {

// The rows fill this by position, so the order of the fields matters: four of the five flags
// before the screen are plain inputs, and swapping two of them still compiles. Fields after the
// screen may be left out and then expect no surface and no session.
struct AppRootCase {
    const char* name;
    std::vector<std::string> arguments;
    bool legalAccepted = false;
    bool splashFinished = false;
    bool permissionsVisible = false;
    // Has the loop store a session and reload the model's list. It is an input, while withSession
    // states whether the choice is expected to carry that session.
    bool storedSession = false;
    bool liveCapture = false;
    RootScreen screen;
    std::optional<std::string> surface;
    bool withSession = false;
};

} // namespace

class AppRootTest : public orvek::testing::ReviewWindowFixture { };

TEST_F(AppRootTest, TheScreenFollowsTheArgumentsTheModelAndTheSplash)
{
    // The rows pin down an order of precedence. "--result" beats "--glow" once a session exists
    // and otherwise falls back to the settings surface, and "--glow" beats "--sessions".
    // "--snapshot-gallery" without captures is ignored, so the ordinary order applies: splash,
    // then consent, then permission setup, then the main view. The consent row has permissions
    // visible too, which shows that the terms come first.
    const std::vector<AppRootCase> cases {
        { "glow wins over sessions", { "--snapshot-product", "out.png", "--glow", "--sessions" }, false, false, false,
            false, false, RootScreen::productSurface, "glow" },
        { "sessions", { "--snapshot-product", "out.png", "--sessions" }, false, false, false, false, false,
            RootScreen::productSurface, "sessions" },
        { "settings by default", { "--snapshot-product", "out.png" }, true, true, false, false, false,
            RootScreen::productSurface, "settings" },
        { "result without sessions", { "--snapshot-product", "out.png", "--result" }, false, false, false, false, false,
            RootScreen::productSurface, "settings" },
        { "result of the first session", { "--snapshot-product", "out.png", "--result", "--glow" }, false, false, false,
            true, false, RootScreen::productSurface, std::nullopt, true },
        { "settings page", { "--snapshot-settings" }, false, false, false, false, false, RootScreen::productSettings,
            std::nullopt },
        { "home", { "--snapshot-home" }, false, false, false, false, false, RootScreen::home, std::nullopt },
        { "widgets", { "--snapshot-widgets" }, false, false, false, false, false, RootScreen::widgetGallery, std::nullopt },
        { "gallery with captures", { "--snapshot-gallery" }, false, false, false, false, true, RootScreen::capturePreview,
            std::nullopt },
        { "gallery without captures", { "--snapshot-gallery" }, false, false, false, false, false, RootScreen::splash,
            "splash" },
        { "gallery without captures after the splash", { "--snapshot-gallery" }, true, true, false, false, false,
            RootScreen::main, std::nullopt },
        { "a switch matches whole arguments only", { "--snapshot-product=x", "--snapshot-home2" }, false, true, false,
            false, false, RootScreen::consent, "consent" },
        { "splash first", {}, true, false, false, false, false, RootScreen::splash, "splash" },
        { "consent until the terms are accepted", {}, false, true, true, false, false, RootScreen::consent, "consent" },
        { "permission setup while visible", {}, true, true, true, false, false, RootScreen::permissionSetup, std::nullopt },
        { "main view otherwise", {}, true, true, false, false, false, RootScreen::main, std::nullopt },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The first argument is the program's path, as in a real launch. The model and the choice
        // get the same list.
        std::vector<std::string> arguments { "/opt/Orvek/OrvekNative" };
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        auto subject = makeRawModel(arguments);
        subject->legalAccepted = row.legalAccepted;
        std::optional<Session> stored;
        if (row.storedSession) {
            stored = storedSession();
            // The model was made before the session was stored, so its list has to be read again
            // before the choice can see the session.
            subject->reloadSessionList();
            ASSERT_FALSE(subject->sessions->empty());
        }
        if (row.liveCapture) {
            subject->liveCaptures = std::vector<Capture> { Capture(1, std::nullopt, "capture.jpg", CaptureKind::manual, 1, {}) };
        }
        auto choice = AppRoot::choose(arguments, *subject, row.splashFinished, row.permissionsVisible);
        EXPECT_EQ(choice.screen, row.screen);
        EXPECT_EQ(choice.surface, row.surface);
        // Stops the test on a mismatch, because the comparison below reads the chosen session
        // without checking for it. The row that stores a session is also the one that expects one.
        ASSERT_EQ(choice.session.has_value(), row.withSession);
        if (stored) {
            EXPECT_EQ(choice.session->id, stored->id);
        }
        // Drops the row's model and runs whatever it left queued, so the next row starts without
        // leftovers.
        subject.reset();
        scheduler.runUntilIdle();
    }
}

// Only the exact value "light" or the snapshot switch gives the light scheme. "system" and an
// unknown name such as "sepia" both end up dark.
TEST_F(AppRootTest, TheColourSchemeIsDarkUnlessLightIsAskedFor)
{
    const std::vector<std::string> plain { "OrvekNative" };
    const std::vector<std::string> snapshotLight { "OrvekNative", "--snapshot-light" };
    EXPECT_EQ(AppRoot::colorScheme("system", plain), RootScheme::dark);
    EXPECT_EQ(AppRoot::colorScheme("dark", plain), RootScheme::dark);
    EXPECT_EQ(AppRoot::colorScheme("sepia", plain), RootScheme::dark);
    EXPECT_EQ(AppRoot::colorScheme("light", plain), RootScheme::light);
    // "--snapshot-light" lights the scheme; the chrome follows the stored appearance alone.
    EXPECT_EQ(AppRoot::colorScheme("dark", snapshotLight), RootScheme::light);
    EXPECT_EQ(AppRoot::chromeScheme("dark"), RootScheme::dark);
    EXPECT_EQ(AppRoot::chromeScheme("system"), RootScheme::dark);
    EXPECT_EQ(AppRoot::chromeScheme("light"), RootScheme::light);

    // The expected channels are written as fractions of 255 because colours use the range 0 to 1:
    // 228 / 255 is about 0.894 and 17 / 255 about 0.067. The light backdrop has slightly more
    // blue, the dark one is an even grey, and both are opaque.
    EXPECT_EQ(AppRoot::snapshotBackdrop(RootScheme::light), (platform::GraphicsColor { 228.0 / 255, 228.0 / 255, 231.0 / 255, 1 }));
    EXPECT_EQ(AppRoot::snapshotBackdrop(RootScheme::dark), (platform::GraphicsColor { 17.0 / 255, 17.0 / 255, 17.0 / 255, 1 }));
    EXPECT_EQ(AppRoot::windowFont().face, "Inter-Light");
    EXPECT_EQ(AppRoot::windowFont().size, 14);
}

// The splash lasts 0.7 s of the continuous clock; then the accepted terms lead to the main view.
// A new root starts with the splash again.
TEST_F(AppRootTest, TheSplashGivesWayAfterItsDuration)
{
    // Without accepted terms the end of the splash would lead to the consent screen instead of the
    // main view.
    model->legalAccepted = true;
    auto root = AppRoot::bound(model, {});
    root.permissions = nullptr; // no setup to show
    // Playback gets the scheduler's clock, so that it runs on the same hand-driven time as the
    // splash, and an empty player factory, as nothing is played here.
    root.main = MainView::create(model, windows, {},
        std::make_shared<SessionPlayback>(SessionPlayback::FilePlayerFactory {}, scheduler.clock()));
    // The closure copies the root, so its permissions and main view must be set before this line.
    // Later changes to the local root would not reach the host.
    auto host = platform::ui::ViewHost::create({ 0, 0, 1280, 823 }, [root] { return root.body(); });
    host->rebuild();
    ASSERT_NE(host->content(), nullptr);
    EXPECT_NE(host->content()->find("splash"), nullptr);

    // Stops 1 ms short of the 700 ms limit, and the single millisecond below reaches it exactly.
    // Together the two steps fix the duration from both sides.
    scheduler.advance(std::chrono::milliseconds(699));
    // The layout pass brings the view tree up to date with any change of state before the tree is
    // searched.
    host->layoutSubtreeIfNeeded();
    EXPECT_NE(host->content()->find("splash"), nullptr);

    scheduler.advance(std::chrono::milliseconds(1));
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(host->content()->find("splash"), nullptr);
    EXPECT_NE(host->content()->find("main"), nullptr);
    EXPECT_NE(host->content()->find("sidebar"), nullptr); // the root's main view
    // The main view fills the window and the root keeps the window's minimum size.
    const auto pane = host->content()->find("main")->frame();
    // Equal to the host's own frame, so the main view leaves no margin.
    EXPECT_EQ(pane.width, 1280);
    EXPECT_EQ(pane.height, 823);
    // A proposal of 100 by 100 is far too small, and the root answers with its minimum size
    // instead of shrinking to it.
    EXPECT_EQ(host->sizeThatFits({ 100, 100 }), (platform::GraphicsSize { AppRoot::minimumWidth, AppRoot::minimumHeight }));

    // The same root in a second host shows the splash although the first host is past it, so the
    // progress of the splash belongs to the host and not to the root value.
    auto fresh = platform::ui::ViewHost::create({ 0, 0, 1280, 823 }, [root] { return root.body(); });
    fresh->rebuild();
    EXPECT_NE(fresh->content()->find("splash"), nullptr);
    // The host goes away while its splash is still running. Advancing by a second then passes the
    // 700 ms limit, so a timer that outlived the host would fire here.
    fresh.reset();
    scheduler.advance(std::chrono::seconds(1));
}

// "--snapshot-widgets" shows the widget gallery in place of the window's content.
TEST_F(AppRootTest, TheWidgetSwitchShowsTheGallery)
{
    // The switch reaches the root through the model's arguments. No time is advanced in this test,
    // so the gallery has to appear at once, without the splash first.
    auto subject = makeRawModel({ "/opt/Orvek/OrvekNative", "--snapshot-widgets" });
    auto root = AppRoot::bound(subject, {});
    auto host = platform::ui::ViewHost::create({ 0, 0, 1280, 823 }, [root] { return root.body(); });
    host->rebuild();
    host->layoutSubtreeIfNeeded();
    ASSERT_NE(host->content(), nullptr);
    EXPECT_NE(host->content()->find("widget-gallery"), nullptr);
    // Finding the heading through accessibility shows that the gallery has content as well as its
    // container.
    EXPECT_TRUE(platform::AccessibilityQuery(*host).find(WidgetPreview::heading));
    // The host's closure holds the root bound to this model, so the host is released first, then
    // the model, and the queue is drained last.
    host.reset();
    subject.reset();
    scheduler.runUntilIdle();
}
