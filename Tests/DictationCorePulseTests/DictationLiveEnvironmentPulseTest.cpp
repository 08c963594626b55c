// The dictation stack's live environment on a private sound server: the facade is configured on
// the server's hardware and on the display back ends the composition root hands it.

#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/DictationLiveEnvironment.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orvek;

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
    EXPECT_EQ(facade.audio.hardware, live.hardware);
    EXPECT_EQ(facade.outputRecoveryJournalURL, folder.path() / "output-recovery.json");
    EXPECT_EQ(facade.accessibility.pasteboard, accessibility.pasteboard);
    EXPECT_EQ(facade.accessibility.windows, accessibility.windows);
    EXPECT_EQ(facade.eventMonitors, monitors);
    EXPECT_EQ(facade.eventTaps, taps);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Models"));
    DictationAPI::resetForTesting({});
}
