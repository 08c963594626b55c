// The review of a stored session in the main window of the window scene, on a private X server
// with the GTK presenter, played by the user through XTest: a drawing opened on a frame and closed
// (Escape, or strokes and Return) leaves the review where it was (its clock's time, its zoom); and
// the immediate tooltips of a control and of a surface laid over the window (as the sidebar
// toggle's web view) show while the pointer is over them and go when it leaves, whichever way.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNativeX11Tests/SnapshotHomeDependencies.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Window/AppDelegate.h"
#include "OrvekNative/Window/MainView.h"
#include "OrvekNative/Window/WindowScene.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/ViewText.h"
#include "TestSupport/XvfbServer.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <string>

using namespace orvek;
namespace ui = platform::ui;

class ReviewX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(1600, 1000);
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
        auto layout = platform::ScreenCaptureX11::create(server->display());
        ASSERT_NE(layout, nullptr);
        windows = std::make_shared<platform::ApplicationWindows>(layout);
        // The application's local monitors, where a tooltip hides on a press.
        windows->setEventMonitors(std::make_shared<platform::EventMonitorsModel>());
        presenter = platform::gtk::GtkPresenter::create(windows, server->display());
    }

    void TearDown() override
    {
        scene.reset();
        delegate.reset();
        if (model)
            AppModel::release(std::move(model));
        window.reset();
        host.reset();
        panels.clear();
        presenter.reset();
        platform::MainLoop::shared().drain();
        windows.reset();
        user.reset();
        server.reset();
    }

    void settle()
    {
        presenter->synchronize();
        gdk_display_sync(presenter->display());
        XSync(user->connection(), False);
    }

    bool runUntil(const std::function<bool()>& condition)
    {
        return orvek::testing::runMainLoopUntil(condition, std::chrono::seconds(20));
    }

    // Runs the main loop until everything posted to it so far has run (a load the review might
    // have posted included).
    void drainPosted()
    {
        bool reached = false;
        platform::MainLoop::shared().post([&reached] { reached = true; });
        ASSERT_TRUE(runUntil([&] { return reached; }));
    }

    // The app model over a store holding one ready session of 40 s with two screenshots (at 0 s
    // and 20 s), selected, and the main window showing its review.
    void showReview()
    {
        auto dependencies = orvek::testing::snapshotHomeDependencies(folder.path(), windows);
        auto store = dependencies.store;

        // Made now: an older session would fall out of the history when the model reloads it.
        Session session(platform::SystemClock::shared()->date());
        session.duration = 40;
        session.state = "ready";
        session.frameCount = 2;
        session.captures.push_back(Capture(0, 20, "frames/000001.jpg", CaptureKind::manual, 1, {}));
        session.captures.push_back(Capture(20, 40, "frames/000002.jpg", CaptureKind::manual, 1, {}));
        store->create(session);
        const auto directory = store->directory(session.id);
        std::filesystem::create_directories(directory / "frames");
        for (const auto& capture : session.captures) {
            platform::images::Image image { 320, 180, std::vector<std::uint8_t>(320 * 180 * 4, 180) };
            const auto jpeg = platform::images::encodeJPEG(image, 0.9);
            ASSERT_TRUE(jpeg);
            platform::files::writeFile(directory / capture.filename, *jpeg, platform::files::WriteOption::plain);
        }
        sessionID = session.id;

        model = AppModel::create(std::move(dependencies));
        delegate = std::make_shared<AppDelegate>(windows, [] { return std::string("Orvek"); });
        WindowScene::Environment environment;
        environment.windows = windows;
        environment.delegate = delegate;
        environment.title = "Orvek";
        environment.playback = playback;
        scene = WindowScene::create(model, std::move(environment));
        model->selection = session.id;
        window = scene->mainWindow() ? scene->mainWindow() : scene->openMainWindow();
        settle();
        host = std::dynamic_pointer_cast<ui::ViewHost>(window->contentView());
        ASSERT_TRUE(host);
        ASSERT_TRUE(runUntil([&] { return find("seekbar") && viewable(*window); }));
        const auto xWindow = std::to_string(presenter->xWindow(*window));
        ASSERT_TRUE(user->xdotool({ "windowfocus", "--sync", xWindow }));
        // The window is key, so the first click reaches the review (not only activates it), and
        // the sidebar has closed (the review moves while it slides).
        ASSERT_TRUE(runUntil([&] {
            auto* sidebar = find("sidebar");
            return window->isKeyWindow() && sidebar && sidebar->frame().width == 0;
        }));
    }

    bool viewable(const platform::Panel& panel)
    {
        XWindowAttributes attributes {};
        const auto xWindow = presenter->xWindow(panel);
        return xWindow && XGetWindowAttributes(user->connection(), xWindow, &attributes)
            && attributes.map_state == IsViewable;
    }

    ui::HostedView* find(const std::string& id)
    {
        host->layoutSubtreeIfNeeded();
        return host->content() ? host->content()->find(id) : nullptr;
    }

    // The first text in the view `id` or under it.
    std::string textOf(const std::string& id)
    {
        auto* found = find(id);
        return found ? orvek::testing::firstText(*found) : "";
    }

    // Where the view `id` lies on the screen (top-left origin, as XTest moves the pointer).
    platform::GraphicsRect screenFrame(const std::string& id)
    {
        auto* found = find(id);
        EXPECT_TRUE(found) << "no view " << id;
        if (!found)
            return {};
        const auto rect = host->convert(found->bounds(), found);
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(user->connection(), presenter->xWindow(*window), DefaultRootWindow(user->connection()), 0,
            0, &x, &y, &child);
        return { x + rect.x, y + rect.y, rect.width, rect.height };
    }

    void clickAt(double x, double y) { user->click(int(std::lround(x)), int(std::lround(y)), 1); }

    void clickCentre(const std::string& id)
    {
        const auto frame = screenFrame(id);
        clickAt(frame.x + frame.width / 2, frame.y + frame.height / 2);
    }

    orvek::testing::TemporaryDirectory folder;
    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<platform::gtk::GtkPresenter> presenter;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<WindowScene> scene;
    std::shared_ptr<platform::Panel> window;
    std::shared_ptr<ui::ViewHost> host;
    std::vector<std::shared_ptr<platform::Panel>> panels;
    platform::UUID sessionID;
    // The review's clock (silent: the session has no saved audio).
    std::shared_ptr<SessionPlayback> playback = std::make_shared<SessionPlayback>();
};

TEST_F(ReviewX11Test, DrawingOnAFrameLeavesTheReviewsTimeAndZoomAsTheyWere)
{
    showReview();

    // Zoom the timeline: a press in the middle of the zoom slider.
    ASSERT_EQ(textOf("zoom-label"), "1x");
    clickCentre("zoom");
    ASSERT_TRUE(runUntil([&] { return textOf("zoom-label") != "1x"; }));
    const auto zoom = textOf("zoom-label");

    // Seek: a click at a third of the seekbar's visible width (the clock stays paused).
    const auto seekbar = screenFrame("seekbar");
    clickAt(seekbar.x + seekbar.width / 3, seekbar.y + seekbar.height / 2);
    ASSERT_TRUE(runUntil([&] { return playback->time.get() > 1; }));
    const double time = playback->time.get();
    ASSERT_FALSE(playback->playing.get());

    // Each way a drawing ends: Escape without strokes, and strokes saved with Return.
    enum class Ending { escape, strokesAndReturn };
    for (const auto ending : { Ending::escape, Ending::strokesAndReturn }) {
        SCOPED_TRACE(ending == Ending::escape ? "Escape" : "strokes and Return");
        clickCentre("draw");
        ASSERT_TRUE(runUntil([&] { return model->reviewDrawingCapture.get().has_value() && find("canvas"); }));
        // The canvas hands its drawing view over on the next turn of the loop.
        drainPosted();
        if (ending == Ending::strokesAndReturn) {
            const auto canvas = screenFrame("canvas");
            user->moveTo(int(canvas.x + canvas.width * 0.3), int(canvas.y + canvas.height * 0.3));
            user->pressButton(1);
            for (int step = 1; step <= 10; ++step)
                user->moveTo(int(canvas.x + canvas.width * (0.3 + step * 0.04)), int(canvas.y + canvas.height * (0.3 + step * 0.03)));
            user->releaseButton(1);
            ASSERT_TRUE(user->xdotool({ "key", "Return" }));
        } else {
            ASSERT_TRUE(user->xdotool({ "key", "Escape" }));
        }
        ASSERT_TRUE(runUntil([&] { return !model->reviewDrawingCapture.get().has_value(); }));
        drainPosted();
        settle();
        EXPECT_DOUBLE_EQ(playback->time.get(), time) << "the clock was loaded again";
        EXPECT_EQ(textOf("zoom-label"), zoom) << "the review was rebuilt";
        EXPECT_FALSE(playback->playing.get());
    }
    const auto stored = model->store()->load(sessionID);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(SessionDetailView::currentCapture(*stored, time));
    EXPECT_EQ(SessionDetailView::currentCapture(*stored, time)->kind, CaptureKind::drawing);
}

// What tooltip shows now: its text, or nothing; with the X server's view that its window is mapped.
std::string shownTooltip(platform::gtk::GtkPresenter& presenter, Display* connection)
{
    auto anchor = TooltipAnchor::current();
    if (!anchor || !anchor->panel())
        return {};
    XWindowAttributes attributes {};
    const auto xWindow = presenter.xWindow(*anchor->panel());
    if (!xWindow || !XGetWindowAttributes(connection, xWindow, &attributes) || attributes.map_state != IsViewable)
        return {};
    return anchor->text();
}

TEST_F(ReviewX11Test, TooltipsOfAControlAndOfASurfaceOverTheWindowFollowThePointerWhicheverWayItLeaves)
{
    // A titled window with a button ("Copy result") and, beside it, a surface laid over the window
    // ("Hide sidebar"), each with its immediate tooltip; the surface is a GTK widget of its own, as
    // the sidebar toggle's web view is.
    auto content = ui::ViewHost::create({ 0, 0, 400, 200 }, [] {
        return ui::hstack({ immediateHelp(ui::button([](const ui::ButtonConfiguration&) { return ui::color({ 0.3, 0.6, 0.3, 1 }); }, [] { })
                                              .frame(80, 40),
                                "Copy result"),
                              immediateHelp(ui::foreignSurface("toggle").frame(28, 28), "Hide sidebar") },
            ui::VerticalAlignment::top, 40)
            .frame(400, 200, ui::alignment::topLeading);
    });
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 200, 400 }, { 400, 200 } });
    panel->setStyleMask(platform::PanelStyle::titled | platform::PanelStyle::fullSizeContentView);
    panel->setContentView(content);
    panel->makeKeyAndOrderFront();
    panels.push_back(panel);
    window = panel;
    host = content;
    settle();
    GtkWidget* surface = gtk_drawing_area_new();
    presenter->setForeignSurface(*panel, "toggle", surface);
    settle();
    ASSERT_TRUE(runUntil([&] { return viewable(*panel) && gtk_widget_get_mapped(surface); }));

    // Where each control lies on the screen, from the X server's placement of the window.
    Window child = 0;
    int left = 0, top = 0;
    XTranslateCoordinates(user->connection(), presenter->xWindow(*panel), DefaultRootWindow(user->connection()), 0, 0,
        &left, &top, &child);
    const int buttonX = left + 40, buttonY = top + 20;
    const int toggleX = left + 80 + 40 + 14, toggleY = top + 14;
    const int outsideX = 1500, outsideY = 50;

    struct Step {
        const char* name;
        int x;
        int y;
        const char* shown;
        bool click = false; // a click where the pointer went
    };
    // Each move is one jump, as a quick pointer makes: no motion in between.
    const Step steps[] = {
        { "onto the button", buttonX, buttonY, "Copy result" },
        { "from the button straight onto the surface", toggleX, toggleY, "Hide sidebar" },
        { "from the surface out of the window", outsideX, outsideY, "" },
        { "onto the button again", buttonX, buttonY, "Copy result" },
        { "from the button out of the window", outsideX, outsideY, "" },
        { "onto the surface again", toggleX, toggleY, "Hide sidebar" },
        { "from the surface onto the window's empty part", left + 300, top + 150, "" },
        { "onto the surface once more", toggleX, toggleY, "Hide sidebar" },
        { "a click on the surface", toggleX, toggleY, "", true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.click)
            user->click(step.x, step.y, 1);
        else
            user->moveTo(step.x, step.y);
        EXPECT_TRUE(runUntil([&] { return shownTooltip(*presenter, user->connection()) == step.shown; }))
            << "shown: \"" << shownTooltip(*presenter, user->connection()) << "\"";
    }

    presenter->setForeignSurface(*panel, "toggle", nullptr);
    settle();
}
