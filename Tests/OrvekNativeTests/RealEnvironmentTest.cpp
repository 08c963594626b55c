// The program's composition root on a machine without a display and without a sound server: every
// back end is a working model or refusing form, the two missing servers are named, and the model's
// standard dependencies take everything from the root. The whole suite shares one root, as a
// process does: the platform's back ends are made once per process.

#include "PrivateApplicationSupport.h"

#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "OrvekNative/Shell/LocalError.h"
#include "OrvekNative/Shell/RealEnvironment.h"
#include "OrvekNativeTests/PrivateApplicationSupport.h"
#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Events/EventTapHub.h"
#include "Platform/Events/HotKeyCenter.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Network/HttpsSession.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Permissions/PermissionStore.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/UI/Panel.h"
#include "Platform/Workspace/Workspace.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace orvek {
namespace {

using orvek::testing::ScopedEnvironmentVariable;
using orvek::testing::TemporaryDirectory;

// The text an awaited task failed with, with its type; "" when it succeeded or is unfinished.
template <class Error, class T>
std::string realEnvironmentFailure(const platform::Task<T>& task)
{
    if (!task.isFinished()) {
        return "unfinished";
    }
    try {
        static_cast<void>(task.result());
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("another error: ") + error.what();
    }
    return "";
}

// Runs the scheduler until `done` holds. Work that a back end's own thread hands back to the
// scheduler (a sound server's connection, a file or capture worker) arrives whenever that thread
// gets to run, which on a busy machine may be after the scheduler first fell idle; the bound (a
// minute of real time) only ends a wait that nothing would end.
bool runUntil(platform::TestScheduler& scheduler, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        scheduler.runUntilIdle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class RealEnvironmentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new TemporaryDirectory;
        const auto folder = home->path();
        const auto server = "unix:" + (folder / "no-server" / "native").string();
        variables = new std::vector<std::unique_ptr<ScopedEnvironmentVariable>>;
        auto set = [](const char* name, const std::string& value) {
            variables->push_back(std::make_unique<ScopedEnvironmentVariable>(name, value.c_str()));
        };
        variables->push_back(std::make_unique<ScopedEnvironmentVariable>("DISPLAY", nullptr));
        set("PULSE_SERVER", server);
        set("HOME", folder.string());
        set("XDG_DATA_HOME", (folder / "data").string());
        set("XDG_CONFIG_HOME", (folder / "config").string());
        // The application support root stays the process's own (set before any test): the
        // permission store under it is fixed by whichever test used it first.
        real = new RealEnvironment(RealEnvironment::build({}));
    }

    static void TearDownTestSuite()
    {
        delete real;
        delete variables;
        delete home;
    }

    static inline TemporaryDirectory* home = nullptr;
    static inline std::vector<std::unique_ptr<ScopedEnvironmentVariable>>* variables = nullptr;
    static inline RealEnvironment* real = nullptr;
};

TEST_F(RealEnvironmentTest, WithoutADisplayOrASoundServerEveryBackEndIsAModelAndBothAreNamed)
{
    ASSERT_TRUE(real->displayError);
    EXPECT_NE(real->displayError->find("DISPLAY"), std::string::npos) << *real->displayError;
    ASSERT_TRUE(real->soundError);
    EXPECT_TRUE(real->soundError->starts_with("No sound server is available: ")) << *real->soundError;
    EXPECT_NE(real->soundError->find("not reachable"), std::string::npos) << *real->soundError;
    EXPECT_FALSE(real->dictation);
    std::istringstream notice(real->degradedNotice());
    std::vector<std::string> lines;
    for (std::string line; std::getline(notice, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << real->degradedNotice();
    EXPECT_EQ(lines[0], "Orvek: " + *real->displayError);
    EXPECT_EQ(lines[1], "Orvek: " + *real->soundError + " Recordings cannot start.");

    // The machine's folders and stores, from the process environment.
    const auto support = orvek::testing::privateApplicationSupport();
    EXPECT_EQ(real->applicationSupportRoot, support);
    ASSERT_TRUE(real->permissionStore);
    EXPECT_EQ(real->permissionStore->path(), support / "permissions.json");
    EXPECT_TRUE(real->permissionStore->isGranted(platform::StoredPermission::screenRecording));
    ASSERT_TRUE(real->preferences);
    ASSERT_TRUE(real->directories);
    EXPECT_EQ(real->directories->homeDirectory(), home->path());
    EXPECT_TRUE(real->https);

    // The display's back ends: models that work and hold nothing.
    ASSERT_TRUE(real->screenCapture && real->windows);
    EXPECT_EQ(real->windows->layout(), real->screenCapture);
    EXPECT_TRUE(real->screenCapture->screens().empty());
    EXPECT_EQ(real->windows->eventMonitors(), real->eventMonitors);
    ASSERT_TRUE(real->pasteboard);
    EXPECT_FALSE(real->pasteboard->setString("prompt"));
    EXPECT_FALSE(real->pasteboard->string());
    ASSERT_TRUE(real->workspace);
    EXPECT_FALSE(real->workspace->frontmostApplication());
    EXPECT_FALSE(real->activation);
    ASSERT_TRUE(real->accessibilityTree && real->accessibilityTrust);
    EXPECT_FALSE(real->accessibilityTree->focusedWindowTitle(1));
    EXPECT_TRUE(real->accessibilityTrust->isProcessTrusted());
    EXPECT_TRUE(real->eventMonitors && real->eventTaps && real->hotKeys);

    // The permission bridge reads the root's store and workspace; with no display, no window list.
    auto host = nativePermissionHost();
    EXPECT_EQ(host.store, real->permissionStore);
    EXPECT_EQ(host.workspace, real->workspace);
    EXPECT_FALSE(host.screen);
}

TEST_F(RealEnvironmentTest, TheStandardDependenciesTakeEveryBackEndFromTheRoot)
{
    platform::TestScheduler scheduler;
    auto given = AppModel::Dependencies::standard(*real, { "/opt/Orvek/OrvekNative", "--electron-helper" });
    EXPECT_EQ(given.arguments.size(), 2u);
    EXPECT_EQ(given.preferences, real->preferences);
    EXPECT_EQ(given.clock, real->clock);
    EXPECT_EQ(given.directories, real->directories);
    EXPECT_EQ(given.environment, real->environment);
    EXPECT_EQ(given.credentialURL.value_or(""), home->path() / "data" / "Orvek" / "PrivateAI.json");
    EXPECT_EQ(given.https, real->https);
    EXPECT_EQ(given.resultPasteboard, real->pasteboard);
    EXPECT_EQ(given.workspace, real->workspace);
    EXPECT_EQ(given.windows, real->windows);
    EXPECT_EQ(given.eventMonitors, real->eventMonitors);
    EXPECT_EQ(given.accessibilityTrust, real->accessibilityTrust);
    EXPECT_EQ(given.accessibilityTree, real->accessibilityTree);
    EXPECT_EQ(given.shortcuts.hotKeys, real->hotKeys);
    EXPECT_EQ(given.shortcuts.eventTaps, real->eventTaps);
    EXPECT_EQ(given.shortcuts.eventMonitors, real->eventMonitors);
    EXPECT_EQ(given.shortcuts.workspace, real->workspace);
    EXPECT_EQ(given.shortcuts.trust, real->accessibilityTrust);
    EXPECT_EQ(given.permissions.windows, real->windows);
    EXPECT_EQ(given.permissions.workspace, real->workspace);
    EXPECT_TRUE(given.screen && given.writer && given.gestureFeedback && given.microphone);
    // No dictation stack: the models folder stays the bundle's, and the preparation is replaced.
    EXPECT_FALSE(given.speechModelsFolder);
    EXPECT_TRUE(given.modelLoader && given.prewarmInput);
}

TEST_F(RealEnvironmentTest, WithoutThemTheRecordingCollaboratorsFailWithTheReason)
{
    platform::TestScheduler scheduler;
    TemporaryDirectory session;
    auto given = AppModel::Dependencies::standard(*real, { "/opt/Orvek/OrvekNative" });
    given.prewarmInput(); // does nothing, and does not reach the unconfigured facade

    // The speech preparation and a microphone start fail with the sound server's message.
    auto preparation = platform::Task<void>::spawn(platform::mainExecutor(), given.modelLoader);
    auto microphone = given.microphone;
    auto start = platform::Task<void>::spawn(platform::mainExecutor(), [microphone, &session]() {
        return microphone->start(session.path() / "audio.caf", true, false, true);
    });
    // A screenshot finds no display.
    auto screen = given.screen;
    auto shot = platform::Task<ScreenShot>::spawn(platform::mainExecutor(), [screen]() {
        return screen->capture(std::nullopt, ScreenRecorder::Annotations::excluded,
            ScreenRecorder::PracticeWindow::excluded);
    });
    // The microphone recovery lists no devices and changes none.
    auto& recovery = given.microphoneRecoveryFacade;
    auto devices = platform::Task<platform::Json>::spawn(platform::mainExecutor(), recovery.listAudioDevices);
    auto choice = platform::Task<bool>::spawn(
        platform::mainExecutor(), [set = recovery.setAudioDevice]() { return set("usb-microphone"); });
    EXPECT_TRUE(runUntil(scheduler, [&] {
        return preparation.isFinished() && start.isFinished() && shot.isFinished() && devices.isFinished()
            && choice.isFinished();
    }));

    EXPECT_EQ(realEnvironmentFailure<VoiceTypingError>(preparation), *real->soundError);
    EXPECT_EQ(realEnvironmentFailure<VoiceTypingError>(start), *real->soundError);
    EXPECT_EQ(realEnvironmentFailure<LocalError>(shot), "No display is available to capture.");
    ASSERT_TRUE(devices.isFinished() && choice.isFinished());
    EXPECT_EQ(devices.result(), platform::Json::array());
    EXPECT_FALSE(choice.result());
}

} // namespace
} // namespace orvek
