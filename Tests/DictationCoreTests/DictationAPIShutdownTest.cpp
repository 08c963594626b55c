#include "DictationCore/Facade/DictationAPI.h"

#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Runner/DictationLifecycleGate.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubModel.h"
#include "DictationRunnerTestSupport.h"
#include "Platform/Permissions/AccessibilityTrust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;

namespace orvek {

// Puts a runner into the facade's active session, as a successful start leaves it.
struct DictationAPITestAccess {
    static void setActiveSession(std::shared_ptr<DictationRunner> runner, std::string requestID, std::string sessionID)
    {
        DictationAPI::activeSession() = { std::move(runner), std::move(requestID), std::move(sessionID) };
    }
    static bool hasActiveSession()
    {
        const auto& session = DictationAPI::activeSession();
        return session.runner || session.requestID || session.sessionID;
    }
};

} // namespace orvek

namespace {

// The facade's shutdown with a recording in flight: the runner fixture's runner holds the capture,
// is the facade's active session and the registered runner, and the facade's audio service (on the
// fixture's hardware model and journal) holds the output muted for the facade's own owner.
class DictationAPIShutdownTest : public DictationRunnerFixture {
protected:
    void SetUp() override
    {
        // The facade makes its own service on the journal; the fixture's lets the journal go first.
        service.reset();
        DictationAPIEnvironment facade;
        facade.audio = environment();
        facade.outputRecoveryJournalURL = journal;
        facade.eventMonitors = monitors;
        facade.eventTaps = taps;
        facade.accessibility.trust = trust;
        trust->setTrusted(true);
        DictationAPI::resetForTesting(facade);
        service = DictationAPI::sharedAudioService();
    }
    void TearDown() override { DictationAPI::resetForTesting({}); }

    template <typename Work>
    void runOnMain(Work work)
    {
        auto task = Task<void>::spawn(platform::mainExecutor(), std::move(work));
        scheduler.runUntilIdle();
        task.result();
    }

    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>();
    std::shared_ptr<platform::EventTapHubModel> taps = std::make_shared<platform::EventTapHubModel>();
    std::shared_ptr<platform::AccessibilityTrustModel> trust = std::make_shared<platform::AccessibilityTrustModel>();
};

TEST_F(DictationAPIShutdownTest, ClosesTheInputRestoresTheOutputCancelsUnderTheGateAndRestoresAgain)
{
    runOnMain([]() -> Awaitable<void> { EXPECT_TRUE(co_await DictationAPI::muteSystemOutput()); });
    ASSERT_EQ(storedVolume(cueSpeakers), 0);
    EXPECT_TRUE(DictationAPI::startModifierDoubleTap({}));
    DictationAPI::startQuickAccessMonitor({}, {}, true);
    EXPECT_TRUE(DictationAPI::startActionShortcutHold({}));
    EXPECT_EQ(taps->tapCount(), 2u);

    auto runner = makeRunner();
    attachCapture(runner);
    withRunner(runner, [](DictationRunner& r) { Access::isRunning(r) = true; });
    DictationAPITestAccess::setActiveSession(runner, "request", "session");
    auto registry = DictationAPI::emergencyDictationRunnerRegistry();
    runActorMember<void>(scheduler, registry, [runner](DictationEmergencyRunnerRegistry& r) { return r.register_(runner); });

    // What the output and the journal show at each capture call, and at the gate's release.
    JournalWriteCounter journalWrites(journal);
    std::vector<std::string> trace;
    captureService->capture->onCall = [&](const std::string& call) {
        trace.push_back(call + " volume=" + std::to_string(storedVolume(cueSpeakers)) + " writes=" + std::to_string(journalWrites.take()));
    };
    // A caller holds the gate for a second: the shutdown's cancel waits for it.
    auto gate = DictationAPI::dictationLifecycleGate();
    auto holder = Task<void>::spawn(platform::mainExecutor(), [&, gate]() -> Awaitable<void> {
        std::function<Awaitable<void>()> body = [&]() -> Awaitable<void> {
            co_await platform::sleep(platform::ClockKind::continuous, 1s);
            trace.push_back("gate released, active session " + std::string(DictationAPITestAccess::hasActiveSession() ? "kept" : "gone")
                + " writes=" + std::to_string(journalWrites.take()));
        };
        co_await gate->withLock<void>(body);
    });
    scheduler.runUntilIdle();

    auto shutdown = Task<void>::spawn(platform::mainExecutor(), []() -> Awaitable<void> { co_await DictationAPI::prepareForHelperShutdown(); });
    scheduler.runUntilIdle();
    EXPECT_EQ(monitors->monitorCount(), 0u) << "the key monitors are stopped first";
    EXPECT_EQ(taps->tapCount(), 0u) << "and their event taps";
    EXPECT_FALSE(shutdown.isFinished()) << "the cancel waits for the gate";
    EXPECT_EQ(storedVolume(cueSpeakers), 0.5f) << "the output was restored before the cancel";

    scheduler.advance(1s);
    ASSERT_TRUE(shutdown.isFinished());
    shutdown.result();
    holder.result();
    auto writesAfterRelease = journalWrites.take();

    // The input closed while the output was still muted and before any journal write; the gate's
    // holder then saw the session still active after exactly one restore.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "stopAndWaitForRoute volume=0.000000 writes=0"), trace.end());
    for (std::size_t index = 0; index + 1 < trace.size(); ++index)
        EXPECT_NE(trace[index].find(" volume=0.000000 writes=0"), std::string::npos) << trace[index];
    EXPECT_EQ(trace.back(), "gate released, active session kept writes=1");
    EXPECT_GE(writesAfterRelease, 1) << "and one after it";

    EXPECT_FALSE(DictationAPITestAccess::hasActiveSession());
    EXPECT_EQ(runActorMember<std::shared_ptr<DictationRunner>>(
                  scheduler, registry, [](DictationEmergencyRunnerRegistry& r) { return r.current(); }),
        nullptr);
    withRunner(runner, [](DictationRunner& r) {
        EXPECT_FALSE(Access::isRunning(r));
        EXPECT_FALSE(Access::holdsAnything(r)) << "the cancel tore the pipeline down";
    });
    // The gate stays closed: any start intent counts as cancelled.
    auto intent = runActorMember<DictationStartIntent>(
        scheduler, gate, [](DictationLifecycleGate& g) { return g.beginStartIntent(std::string("later")); });
    EXPECT_TRUE(runActorMember<bool>(scheduler, gate, [intent](DictationLifecycleGate& g) { return g.isCancellationRequested(intent); }));
    // And the audio service refuses mutes.
    runOnMain([]() -> Awaitable<void> { EXPECT_FALSE(co_await DictationAPI::muteSystemOutput()); });
}

} // namespace
