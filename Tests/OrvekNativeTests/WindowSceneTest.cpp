// The window scene: its command and menu-bar models, the main window it opens, and the developer
// render of the main window to a PNG file.

#include "AppModelTestSupport.h"
#include "OrvekNative/Window/AppDelegate.h"
#include "OrvekNative/Window/WindowScene.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

#include <fstream>
#include <iterator>

using namespace orvek;

// Drives a WindowScene against one made-up screen and a clock that moves only when a test advances
// it, so placement and delays can be checked exactly. The command and menu models are computed
// straight from the app model's flags, so those tests flip flags and ask again without opening a
// window. The window tests build a scene through the fixture instead, whose callbacks count closes
// and collect exit statuses while the test process keeps running. Scenes made in one test share
// the app model, the window registry and the delegate.
class WindowSceneTest : public orvek::testing::AppModelFixture {
protected:
    WindowSceneTest()
    {
        auto layout = std::make_shared<platform::ScreenCaptureModel>();
        // The second rectangle is 30 shorter than the screen's full 1080. The centring test
        // depends on that difference, so changing these sizes changes the frame it expects.
        layout->setScreens({ platform::ScreenInfo { 1, { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1050 } }, 1 } });
        windows = std::make_shared<platform::ApplicationWindows>(layout);
        delegate = std::make_shared<AppDelegate>(windows, [] { return std::string("Orvek"); });
    }

    // The callbacks capture the fixture, so a scene must not call them after the fixture is gone.
    // Without a path the environment carries no snapshot request.
    std::shared_ptr<WindowScene> makeScene(std::optional<std::filesystem::path> snapshotPath = std::nullopt)
    {
        WindowScene::Environment environment;
        environment.windows = windows;
        environment.delegate = delegate;
        environment.title = "Orvek";
        environment.quit = [this] { ++quits; };
        environment.snapshotPath = std::move(snapshotPath);
        environment.exit = [this](int status) { exits.push_back(status); };
        environment.mainWindowClosed = [this] { ++closes; };
        return WindowScene::create(model, std::move(environment));
    }

    // Matches the label exactly and throws when there is none, so a renamed command fails the test
    // instead of passing as disabled. It returns a copy because callers pass a temporary list,
    // into which a reference would dangle.
    static WindowScene::Command command(const std::vector<WindowScene::Command>& commands, std::string_view label)
    {
        for (const auto& entry : commands) {
            if (entry.label == label) {
                return entry;
            }
        }
        throw std::runtime_error("no command " + std::string(label));
    }

    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<AppDelegate> delegate;
    int quits = 0;
    int closes = 0;
    std::vector<int> exits;
};

TEST_F(WindowSceneTest, RecordingEntriesFollowTheRecordingAndBusyStates)
{
    // Builds the menu anew on each call, so every check reflects the flags set just before it.
    auto menu = [this] { return WindowScene::menuBarMenu(*model, [] { }, [] { }); };

    // Idle, terms not accepted: no recording can start.
    EXPECT_FALSE(model->canStartRecording());
    EXPECT_EQ(menu()[0].title, "Start recording");
    EXPECT_FALSE(menu()[0].enabled);
    EXPECT_FALSE(command(WindowScene::commands(*model), "Start recording").enabled);
    EXPECT_EQ(WindowScene::menuBarSymbol(*model), "viewfinder");

    model->legalAccepted = true;
    EXPECT_TRUE(model->canStartRecording());
    EXPECT_TRUE(menu()[0].enabled);
    EXPECT_TRUE(command(WindowScene::commands(*model), "Start recording").enabled);

    // Recording: enabled even while no recording could start.
    model->legalAccepted = false;
    model->recording = true;
    EXPECT_EQ(menu()[0].title, "Stop & copy");
    EXPECT_TRUE(menu()[0].enabled);
    EXPECT_TRUE(command(WindowScene::commands(*model), "Stop recording").enabled);
    EXPECT_EQ(WindowScene::menuBarSymbol(*model), "record.circle.fill");

    // Busy disables both, recording or not.
    model->busy = true;
    EXPECT_FALSE(menu()[0].enabled);
    EXPECT_FALSE(command(WindowScene::commands(*model), "Stop recording").enabled);
    // Busy stays set while the other two flags return to the state that enabled the entry earlier,
    // so busy alone must disable it here.
    model->recording = false;
    model->legalAccepted = true;
    EXPECT_FALSE(menu()[0].enabled);
    EXPECT_FALSE(command(WindowScene::commands(*model), "Start recording").enabled);

    // The rest of the menu.
    const auto items = menu();
    // Stops the test on a wrong size, since the lines below index up to 3.
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[1].title, "Show history");
    EXPECT_TRUE(items[2].isDivider);
    EXPECT_EQ(items[3].title, "Quit");
}

TEST_F(WindowSceneTest, CheckForUpdatesWaitsForMoviesRecordingsAndBusyWork)
{
    // The label ends in the single ellipsis character; three dots would not match and the lookup
    // would throw.
    auto enabled = [this] { return command(WindowScene::commands(*model), "Check for Updates\u2026").enabled; };
    EXPECT_FALSE(enabled()); // updates not configured
    model->updatesConfigured = true;
    EXPECT_TRUE(enabled());

    auto movie = platform::Task<void>::spawn(platform::mainExecutor(),
        []() -> platform::Awaitable<void> { co_await platform::sleep(platform::ClockKind::uptime, std::chrono::seconds(1)); });
    model->movieTasks[platform::UUID::generate()] = movie;
    EXPECT_FALSE(enabled());
    // Lets the sleep finish before the entry is dropped; the test put the entry in the map itself
    // and also takes it out.
    scheduler.advance(std::chrono::seconds(1));
    model->movieTasks.clear();
    EXPECT_TRUE(enabled());

    model->recording = true;
    EXPECT_FALSE(enabled());
    // Cleared first, so that the next check fails only if busy does not block updates by itself.
    model->recording = false;
    model->busy = true;
    EXPECT_FALSE(enabled());

    // Busy is still set here, so this also shows that the settings stay reachable during busy
    // work.
    const auto settings = command(WindowScene::commands(*model), "Settings\u2026");
    EXPECT_TRUE(settings.enabled);
    ASSERT_TRUE(settings.key.has_value());
    EXPECT_EQ(settings.key->keyCode, WindowScene::commaKeyCode);
    EXPECT_EQ(settings.key->modifiers, platform::ModifierFlags::command);
}

// The main window: its place, size and style; Control-comma opens the settings; closing it and
// "Show history" bring a new one with the model stored in the delegate again.
TEST_F(WindowSceneTest, TheMainWindowOpensCentredAndAnswersTheSettingsKey)
{
    auto scene = makeScene();
    // The delegate holds the model weakly, and creating a scene does not fill it in; opening the
    // window does.
    EXPECT_TRUE(delegate->model.expired());
    auto window = scene->openMainWindow();
    EXPECT_EQ(delegate->model.lock(), model);
    EXPECT_EQ(window->identifier(), std::optional<std::string>("main"));
    EXPECT_EQ(window->title(), "Orvek");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->titleHidden());
    EXPECT_TRUE(platform::contains(window->styleMask(), platform::PanelStyle::titled | platform::PanelStyle::resizable));
    EXPECT_EQ(window->minSize(), (platform::ScreenSize { 1040, 640 }));
    // Centred in the 1920 × 1050 area: (1920 - 1280) / 2 = 320 and (1050 - 823) / 2 = 113.5. The
    // full height of 1080 would give 128.5.
    EXPECT_EQ(window->frame(), (platform::ScreenRect { { 320, 113.5 }, { 1280, 823 } }));

    window->sendKeyDown({ 43, ",", platform::ModifierFlags::control });
    EXPECT_TRUE(model->showingSettings);

    // An open window is reused.
    EXPECT_EQ(scene->openMainWindow(), window);
    window->close();
    EXPECT_EQ(closes, 1);
    // Emptied so that the later check proves reopening stores the model again, not that the first
    // value survived.
    delegate->model.reset();
    scene->showHistory();
    auto reopened = scene->mainWindow();
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, window);
    EXPECT_TRUE(reopened->isVisible());
    EXPECT_EQ(delegate->model.lock(), model);
    scheduler.runUntilIdle();
}

// With a snapshot path, 2 s after the root appeared a fresh root is rendered to a 2240 × 1600 PNG
// and the application ends with 0; a render that cannot be written ends it with 0 as well.
TEST_F(WindowSceneTest, TheSnapshotRendersAFreshRootAndEnds)
{
    const auto path = folder.path() / "out.png";
    auto scene = makeScene(path);
    scene->openMainWindow();
    // One millisecond short of the delay; the next step of 1 ms lands exactly on 2 s.
    scheduler.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(exits.empty());
    scheduler.advance(std::chrono::milliseconds(1));
    // Comparing the whole list also catches a second exit call, which would give { 0, 0 }.
    EXPECT_EQ(exits, std::vector<int> { 0 });
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    auto image = platform::images::decode(bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2240U);
    EXPECT_EQ(image->height, 1600U);

    // Drops the first run's status, so the list compared below holds only what the second scene
    // reports.
    exits.clear();
    // The parent folder is never created, which is what makes the write fail.
    auto unwritable = makeScene(folder.path() / "missing" / "out.png");
    unwritable->openMainWindow();
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(exits, std::vector<int> { 0 });
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing" / "out.png"));
}
