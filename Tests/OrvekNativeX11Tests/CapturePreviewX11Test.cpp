// The screenshots of a running recording as a user handles them, on a private X server with the GTK
// presenter, over another program, without a compositor and under xcompmgr: the recording HUD's
// screenshot button takes a screenshot of the real screen (the badge counts it, the session stores
// it); a click on the HUD's thumbnail opens the capture preview over the darkened screen; Prev, Next
// and the arrow keys step through the screenshots; the trash button, Delete and Forward Delete
// remove the shown one; Escape, the close button and a click on the backdrop close the preview; the
// thumbnail's remove button removes the latest screenshot. Every press and key is real X input
// (XTest) at the control's place on the screen, and each step is checked on what the session
// stores and on the screen's pixels.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNativeX11Tests/SnapshotHomeDependencies.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/ViewText.h"
#include "TestSupport/X11Compositor.h"
#include "TestSupport/X11ScreenPixels.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cmath>
#include <string>

using namespace orvek;
using orvek::testing::closeColors;
using orvek::testing::PaintedWindow;
using orvek::testing::ScreenColor;
using orvek::testing::screenPixel;
namespace ui = platform::ui;

namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 720;
// The program the user works in, under the recording's panels.
constexpr ScreenColor programGreen { 32, 192, 64 };

enum class Compositing { none, xcompmgr };

std::string describe(const ScreenColor& color)
{
    return "(" + std::to_string(color[0]) + ", " + std::to_string(color[1]) + ", " + std::to_string(color[2]) + ")";
}

} // namespace

class CapturePreviewX11Test : public ::testing::TestWithParam<Compositing> {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(screenWidth, screenHeight);
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
        ASSERT_NE(user->connection(), nullptr);
        screen = platform::ScreenCaptureX11::create(server->display());
        ASSERT_NE(screen, nullptr);
        program = std::make_unique<PaintedWindow>(user->connection(), 0, 0, screenWidth, screenHeight, programGreen);
        windows = std::make_shared<platform::ApplicationWindows>(screen);
        presenter = platform::gtk::GtkPresenter::create(windows, server->display());
        if (GetParam() == Compositing::xcompmgr) {
            compositor = std::make_unique<orvek::testing::X11Compositor>(server->display());
            ASSERT_TRUE(compositor->started());
            ASSERT_TRUE(runUntil([&] { return windows->isComposited(); }));
        }

        auto dependencies = orvek::testing::snapshotHomeDependencies(folder.path(), windows);
        dependencies.screen = std::make_shared<ScreenRecorder>(screen, windows, AppIdentity {});
        dependencies.writer = std::make_shared<FrameWriter>();
        model = AppModel::create(std::move(dependencies));
    }

    void TearDown() override
    {
        if (model) {
            model->closeCapturePreview();
            model->recording = false;
            AppModel::release(std::move(model));
        }
        presenter.reset();
        platform::MainLoop::shared().drain();
        compositor.reset();
        windows.reset();
        screen.reset();
        program.reset();
        user.reset();
        server.reset();
    }

    bool runUntil(const std::function<bool()>& condition)
    {
        return orvek::testing::runMainLoopUntil(condition, std::chrono::seconds(20));
    }

    // A recording of the first screen with manual screenshots on, as its start leaves the model:
    // a stored session, the recorded display chosen, and the HUD on screen.
    void startRecording()
    {
        const auto screens = screen->screens();
        ASSERT_FALSE(screens.empty());
        Session session;
        session.options = CaptureOptions { false, true, false };
        model->store()->create(session);
        model->active = session;
        model->origin = platform::SystemClock::shared()->seconds(platform::ClockKind::uptime);
        model->displayTarget.displayID = screens.front().number.value_or(0);
        model->recording = true;
        model->showHUD();
        ASSERT_TRUE(model->hud);
        ASSERT_TRUE(runUntil([&] { return viewable(*model->hud); }));
        ASSERT_TRUE(runUntil([&] { return find(*model->hud, "widget-screenshot"); }));
    }

    bool viewable(const platform::Panel& panel)
    {
        XWindowAttributes attributes {};
        const auto xWindow = presenter->xWindow(panel);
        return xWindow && XGetWindowAttributes(user->connection(), xWindow, &attributes)
            && attributes.map_state == IsViewable;
    }

    static ui::HostedView* find(const platform::Panel& panel, const std::string& id)
    {
        auto host = std::dynamic_pointer_cast<ui::ViewHost>(panel.contentView());
        if (!host)
            return nullptr;
        host->layoutSubtreeIfNeeded();
        return host->content() ? host->content()->find(id) : nullptr;
    }

    // The first text in the view `id` of the panel, or under it.
    static std::string textOf(const platform::Panel& panel, const std::string& id)
    {
        auto* found = find(panel, id);
        return found ? orvek::testing::firstText(*found) : "";
    }

    // Where the view `id` of the panel lies on the screen, in X's pixels (y downward), read from
    // the panel's real window.
    platform::GraphicsRect screenFrame(const platform::Panel& panel, const std::string& id)
    {
        auto host = std::dynamic_pointer_cast<ui::ViewHost>(panel.contentView());
        auto* found = find(panel, id);
        EXPECT_TRUE(host && found) << "no view " << id;
        if (!host || !found)
            return {};
        const auto rect = host->convert(found->bounds(), found);
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(user->connection(), presenter->xWindow(panel), DefaultRootWindow(user->connection()), 0, 0,
            &x, &y, &child);
        return { x + rect.x, y + rect.y, rect.width, rect.height };
    }

    // A click in the middle of the view `id`, once the panel's window takes clicks there.
    void clickCentre(const platform::Panel& panel, const std::string& id)
    {
        const auto frame = screenFrame(panel, id);
        const int x = int(std::lround(frame.x + frame.width / 2));
        const int y = int(std::lround(frame.y + frame.height / 2));
        ASSERT_TRUE(runUntil([&] { return orvek::testing::topWindowAt(user->connection(), x, y) == presenter->xWindow(panel); })) << id << " is not on the screen at " << x << ", " << y;
        user->click(x, y, 1);
    }

    // The captures the session stores now.
    std::size_t storedCaptures()
    {
        const auto stored = model->store()->load(model->active->id);
        return stored ? stored->captures.size() : std::size_t(-1);
    }

    // A press of the HUD's screenshot button, once the HUD has settled where it stays; waits until
    // the screenshot is stored.
    void takeScreenshot()
    {
        const auto before = model->liveCaptures->size();
        ASSERT_TRUE(runUntil([&] { return !model->manualTask && viewable(*model->hud) && !model->hud->isMoving(); }));
        ASSERT_NO_FATAL_FAILURE(clickCentre(*model->hud, "widget-screenshot"));
        ASSERT_TRUE(runUntil([&] { return model->liveCaptures->size() == before + 1 && !model->manualTask; }))
            << "the screenshot button took no screenshot";
        EXPECT_EQ(storedCaptures(), before + 1);
        EXPECT_EQ(model->includedCaptureCount.get(), std::int64_t(before + 1));
    }

    // A click on the HUD's thumbnail; waits until the preview shows, darkening the program.
    void openPreview()
    {
        ASSERT_TRUE(runUntil([&] { return find(*model->hud, "thumbnail") && !model->hud->isMoving(); }));
        ASSERT_NO_FATAL_FAILURE(clickCentre(*model->hud, "thumbnail"));
        ASSERT_TRUE(runUntil([&] { return model->capturePreview && viewable(*model->capturePreview); }))
            << "a click on the thumbnail opened no preview";
        EXPECT_TRUE(runUntil([&] { return darkened(backdropPoint()); }))
            << "the backdrop: " << describe(screenPixel(user->connection(), backdropPoint().first, backdropPoint().second));
        // Keys go to the preview once it has the focus.
        ASSERT_TRUE(runUntil([&] { return model->capturePreview && model->capturePreview->isKeyWindow(); }));
    }

    bool previewClosed() { return !model->capturePreview; }

    // A point of the darkened backdrop: left of the screenshot, above the step buttons.
    std::pair<int, int> backdropPoint() const { return { 20, screenHeight / 2 }; }

    // The program, darkened (black at 0.74 over it, or over its still).
    bool darkened(std::pair<int, int> point)
    {
        const auto seen = screenPixel(user->connection(), point.first, point.second);
        return seen[1] < programGreen[1] / 2 && seen[1] >= 10 && seen[1] > seen[0] + 4 && seen[1] > seen[2] + 4;
    }

    bool programShows(std::pair<int, int> point)
    {
        return closeColors(screenPixel(user->connection(), point.first, point.second), programGreen, 4);
    }

    std::string position() { return model->capturePreview ? textOf(*model->capturePreview, "position") : "(closed)"; }

    void press(KeySym key) { user->tap(key); }

    orvek::testing::TemporaryDirectory folder;
    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
    std::unique_ptr<PaintedWindow> program;
    std::shared_ptr<platform::ScreenCaptureX11> screen;
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<platform::gtk::GtkPresenter> presenter;
    std::unique_ptr<orvek::testing::X11Compositor> compositor;
    std::shared_ptr<AppModel> model;
};

TEST_P(CapturePreviewX11Test, TheHudsThumbnailOpensThePreviewAndEveryControlWorksWithRealInput)
{
    ASSERT_NO_FATAL_FAILURE(startRecording());
    ASSERT_NO_FATAL_FAILURE(takeScreenshot());
    ASSERT_NO_FATAL_FAILURE(takeScreenshot());
    const auto first = model->liveCaptures->at(0).id;

    // The thumbnail opens the latest screenshot; the arrow keys and the step buttons move.
    ASSERT_NO_FATAL_FAILURE(openPreview());
    EXPECT_EQ(position(), "2 / 2");
    press(XK_Left);
    EXPECT_TRUE(runUntil([&] { return position() == "1 / 2"; })) << position();
    press(XK_Left);
    press(XK_Right);
    EXPECT_TRUE(runUntil([&] { return position() == "2 / 2"; })) << position();
    ASSERT_NO_FATAL_FAILURE(clickCentre(*model->capturePreview, "prev"));
    EXPECT_TRUE(runUntil([&] { return position() == "1 / 2"; })) << "Prev: " << position();
    ASSERT_NO_FATAL_FAILURE(clickCentre(*model->capturePreview, "next"));
    EXPECT_TRUE(runUntil([&] { return position() == "2 / 2"; })) << "Next: " << position();

    // Each way to close it, and the program shows again.
    press(XK_Escape);
    EXPECT_TRUE(runUntil([&] { return previewClosed(); })) << "Escape";
    EXPECT_TRUE(runUntil([&] { return programShows(backdropPoint()); }));
    ASSERT_NO_FATAL_FAILURE(openPreview());
    ASSERT_NO_FATAL_FAILURE(clickCentre(*model->capturePreview, "close"));
    EXPECT_TRUE(runUntil([&] { return previewClosed(); })) << "the close button";
    ASSERT_NO_FATAL_FAILURE(openPreview());
    user->click(backdropPoint().first, backdropPoint().second, 1);
    EXPECT_TRUE(runUntil([&] { return previewClosed(); })) << "a click on the backdrop";
    EXPECT_TRUE(runUntil([&] { return programShows(backdropPoint()); }));
    EXPECT_EQ(model->liveCaptures->size(), 2U) << "closing removed a screenshot";

    // The trash button removes the shown (latest) one; Delete the last left, which closes it.
    ASSERT_NO_FATAL_FAILURE(openPreview());
    ASSERT_NO_FATAL_FAILURE(clickCentre(*model->capturePreview, "trash"));
    EXPECT_TRUE(runUntil([&] { return model->liveCaptures->size() == 1 && position() == "1 / 1"; })) << position();
    EXPECT_EQ(model->liveCaptures->at(0).id, first);
    EXPECT_EQ(storedCaptures(), 1U);
    press(XK_BackSpace);
    EXPECT_TRUE(runUntil([&] { return model->liveCaptures->empty() && previewClosed(); })) << "Delete";
    EXPECT_EQ(storedCaptures(), 0U);
    EXPECT_EQ(model->includedCaptureCount.get(), 0);

    // Forward Delete removes the shown one too.
    ASSERT_NO_FATAL_FAILURE(takeScreenshot());
    ASSERT_NO_FATAL_FAILURE(takeScreenshot());
    ASSERT_NO_FATAL_FAILURE(openPreview());
    press(XK_Left);
    EXPECT_TRUE(runUntil([&] { return position() == "1 / 2"; })) << position();
    const auto kept = model->liveCaptures->at(1).id;
    press(XK_Delete);
    EXPECT_TRUE(runUntil([&] { return model->liveCaptures->size() == 1 && position() == "1 / 1"; })) << position();
    EXPECT_EQ(model->liveCaptures->at(0).id, kept);
    EXPECT_EQ(storedCaptures(), 1U);
    press(XK_Escape);
    ASSERT_TRUE(runUntil([&] { return previewClosed(); }));

    // The thumbnail's remove button removes the latest screenshot; the badge goes with it.
    ASSERT_TRUE(runUntil([&] { return find(*model->hud, "remove") && find(*model->hud, "badge") && !model->hud->isMoving(); }));
    ASSERT_NO_FATAL_FAILURE(clickCentre(*model->hud, "remove"));
    EXPECT_TRUE(runUntil([&] { return model->liveCaptures->empty(); })) << "the remove button";
    EXPECT_EQ(storedCaptures(), 0U);
    EXPECT_EQ(model->includedCaptureCount.get(), 0);
    EXPECT_TRUE(runUntil([&] { return !find(*model->hud, "badge") && !find(*model->hud, "thumbnail"); }));
    EXPECT_TRUE(previewClosed());
}

INSTANTIATE_TEST_SUITE_P(Compositing, CapturePreviewX11Test, ::testing::Values(Compositing::none, Compositing::xcompmgr),
    [](const ::testing::TestParamInfo<Compositing>& info) {
        return info.param == Compositing::none ? std::string("WithoutACompositor") : std::string("UnderXcompmgr");
    });
