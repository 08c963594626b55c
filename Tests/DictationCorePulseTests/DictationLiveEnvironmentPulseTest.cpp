// The dictation stack's live environment on a private sound server: the facade is configured on
// the server's hardware and on the display back ends the composition root hands it.

#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/DictationLiveEnvironment.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/Async/Task.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using namespace orvek;

// Configures the environment in a temporary folder and checks two results: the facade hands out
// the very objects it was given, and the launch preparation ends with a description file for each
// of the two models.
TEST(DictationLiveEnvironmentPulseTest, TheFacadeWorksOnTheServerAndOnTheGivenDisplayBackEnds)
{
    orvek::testing::PulseServer server;
    orvek::testing::TemporaryDirectory folder;
    AccessibilityEnvironment accessibility;
    accessibility.pasteboard = std::make_shared<platform::PasteboardModel>();
    accessibility.windows = std::make_shared<platform::ApplicationWindows>(std::make_shared<platform::ScreenCaptureModel>());
    auto monitors = std::make_shared<platform::EventMonitorsModel>();
    auto taps = std::make_shared<platform::EventTapHubModel>();

    auto live = DictationLiveEnvironment::configure({ .soundServer = server.address(),
        .modelsFolder = folder.path() / "Models",
        .outputRecoveryJournalURL = folder.path() / "output-recovery.json",
        .accessibility = accessibility,
        .eventMonitors = monitors,
        .eventTaps = taps });

    auto facade = DictationAPI::environment();
    // Shared pointers compare by address, so these checks demand the same objects and not merely
    // equal ones. The hardware was made by configure, hence the comparison with what it returned.
    EXPECT_EQ(facade.audio.hardware, live.hardware);
    EXPECT_EQ(facade.outputRecoveryJournalURL, folder.path() / "output-recovery.json");
    EXPECT_EQ(facade.accessibility.pasteboard, accessibility.pasteboard);
    EXPECT_EQ(facade.accessibility.windows, accessibility.windows);
    EXPECT_EQ(facade.eventMonitors, monitors);
    EXPECT_EQ(facade.eventTaps, taps);
    // The test never creates this folder itself.
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Models"));

    // The launch preparation writes the models and loads them on the worker pool; its end is
    // awaited there and handed to this thread (bounded, never timed).
    ASSERT_TRUE(live.speechRuntime);
    // Held by the task as well, since the task can outlive this function if the wait below runs
    // out.
    auto ended = std::make_shared<std::promise<void>>();
    auto end = ended->get_future();
    // The launch handle is copied into the task, so the task does not depend on the local variable
    // live.
    platform::Task<void>::detached([launch = *live.speechRuntime, ended]() -> platform::Awaitable<void> {
        try {
            co_await launch.value();
            ended->set_value();
        } catch (...) {
            // An error of the preparation travels through the future and shows up at end.get()
            // below.
            ended->set_exception(std::current_exception());
        }
    });
    ASSERT_EQ(end.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the launch preparation did not end";
    EXPECT_NO_THROW(end.get());
    for (const char* model : { ParakeetService::modelFolderName, VADService::modelFolderName })
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "Models" / model / platform::engineDescriptionFileName)) << model;
    // The facade's environment is reached without an object and would otherwise stay configured
    // for later tests in the same process.
    DictationAPI::resetForTesting({});
}
