/*
 * Exercises the start of an audio capture through AudioCaptureService: the permission check,
 * retries, closing, adoption and route boundaries, then the relay and the runner's wrapper that
 * work with it. The fixture wraps each service call in a task on the main executor and drives it
 * with a virtual clock, so timeouts and pauses can be measured exactly. A start leaves its outcome
 * in started or startError, and the ready capture stays pending in the service until it is adopted
 * or closed. A closed service refuses further starts, so a test that needs another one builds a
 * new service first.
 */
#include "AudioCaptureTestSupport.h"

#include "DictationCore/Capture/AudioCaptureRouteBoundaryRelay.h"
#include "DictationCore/Capture/AudioCaptureService.h"
#include "DictationCore/Runner/DictationRunnerLiveCapture.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Permissions/MicrophoneAuthorization.h"
#include "TestSupport/ExpectError.h"

#include <regex>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

using CaptureKind = AudioCaptureError::Kind;

// Adds a service, a permission model and the outcome of the last start to the base fixture, whose
// events, scheduler and hardware model the tests read directly.
class AudioCaptureServiceTest : public AudioCaptureTestBase {
public:
    void SetUp() override
    {
        // The base is set up first, then the hook is installed. It adds one time per event, so
        // eventTimes[i] belongs to events[i] as long as both lists are cleared together.
        AudioCaptureTestBase::SetUp();
        // Every event is stamped with the virtual time it was reported at.
        onEvent = [this](const RecordedAudioEvent&) { eventTimes.push_back(now()); };
    }

    void TearDown() override
    {
        // The order matters: the test's own hold on the capture goes first, then the service is
        // closed, which still needs a task to run, and the base is torn down last. The answer of
        // the close is ignored because a test may have closed the service already.
        started.reset();
        if (service)
            closeService();
        service.reset();
        AudioCaptureTestBase::TearDown();
    }

    // Replaces any earlier service, and with it a close flag that would refuse the next start;
    // that is why the table tests call this for each case. The callbacks capture this, so the
    // service must not outlive the fixture.
    void makeService(AudioCaptureConfiguration configuration = AudioCaptureConfiguration::standard())
    {
        AudioCaptureService::Environment serviceEnvironment;
        serviceEnvironment.capture = environment();
        // The word is read when the service asks, not when it is built, so a test may change the
        // permission before each start.
        serviceEnvironment.microphoneState = [this] { return authorization.stateWord(); };
        serviceEnvironment.requestMicrophoneAccess = [this](std::function<void(bool)> completion) {
            authorization.requestAccess(std::move(completion));
        };
        service = AudioCaptureService::create(configuration, std::move(serviceEnvironment));
    }

    // Starts the service from the main executor; the result lands in `started` (or `startError`).
    platform::Task<void> spawnStart(AudioCaptureService::OnOutputRouteChange maintenance = {})
    {
        // Both outcomes are cleared before the task runs, so a check cannot pass on what an
        // earlier start left behind.
        started.reset();
        startError = nullptr;
        // The task holds its own reference, so it keeps working on this service even if the member
        // is replaced or reset meanwhile.
        auto target = service;
        return platform::Task<void>::spawn(
            platform::mainExecutor(), [this, target, maintenance]() -> platform::Awaitable<void> {
                auto start = [maintenance](AudioCaptureService& s) {
                    return s.startCapture("trace", std::nullopt, std::nullopt, maintenance, {}, {});
                };
                // The exception is stored instead of leaving the task, so the task ends normally
                // in both cases and the test chooses when to look at the failure.
                try {
                    auto result = co_await platform::enter(target, start);
                    started.emplace(std::move(result));
                } catch (...) {
                    startError = std::current_exception();
                }
            });
    }

    void startAndFinish(AudioCaptureService::OnOutputRouteChange maintenance = {})
    {
        // The start gets 60 s here because it can span three attempts that each time out, plus the
        // pauses of 120 ms and 240 ms between them.
        auto task = spawnStart(std::move(maintenance));
        finish(task, 60s);
    }

    // Returns quietly when the start succeeded, so an expectation of an error wrapped around this
    // call fails instead of passing by accident.
    void rethrowStartError() const
    {
        if (startError)
            std::rethrow_exception(startError);
    }

    // Runs a callable on the service and returns its answer as if the call were synchronous: the
    // task is spawned, finish drives it to its end, and only then is the result read. Other tasks,
    // such as a start still in progress, may advance meanwhile.
    template <typename Member>
    bool callService(Member member)
    {
        auto target = service;
        auto task = platform::Task<bool>::spawn(platform::mainExecutor(), [target, member]() -> platform::Awaitable<bool> {
            const bool answer = co_await platform::enter(target, member);
            co_return answer;
        });
        finish(task);
        return task.result();
    }

    // True means the service handed the capture over. On a refusal the service stops the offered
    // capture, so a failed offer is not free of side effects.
    bool adopt(std::shared_ptr<AudioCapture> c)
    {
        return callService([c](AudioCaptureService& s) { return s.adoptStartedCapture(c); });
    }
    // Ends a pending capture and leaves the service refusing every later start; call makeService
    // before starting again.
    bool closeService()
    {
        return callService([](AudioCaptureService& s) { return s.closePendingStartCaptureForEmergency(); });
    }

    std::chrono::nanoseconds now() const { return scheduler.clock()->now(platform::ClockKind::continuous); }

    // Indices of the events with that name, in order.
    std::vector<std::size_t> indicesOf(const std::string& name) const
    {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].event == name)
                found.push_back(i);
        return found;
    }

    // The event name is tested before the field is read, because at() throws for events without a
    // "to" field. A stopped capture has no further moves, so each capture adds at most one to the
    // count.
    std::size_t stoppedAttempts() const
    {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.event == "capture_state_transition" && e.fields.at("to") == "stopped";
        }));
    }

    // Shared by all services a test builds, so its request count keeps growing and must be
    // compared with an earlier reading.
    platform::MicrophoneAuthorizationModel authorization;
    std::shared_ptr<AudioCaptureService> service;
    std::optional<AudioCaptureService::StartedCapture> started;
    std::exception_ptr startError;
    std::vector<std::chrono::nanoseconds> eventTimes;
};

} // namespace

// Only "not-determined" leads to a request; the other words are decided without asking, so the
// answer column has no effect on them. A refused request and an unrecognised word both end as
// microphonePermissionDenied.
TEST_F(AudioCaptureServiceTest, ThePermissionWordDecidesWhetherAnyAttemptIsMade)
{
    struct Case {
        const char* word;
        bool answer;
        // Absent means the start must succeed.
        std::optional<CaptureKind> failure;
        std::size_t requests;
    };
    const Case cases[] = {
        { "granted", true, std::nullopt, 0 },
        { "denied", true, CaptureKind::microphonePermissionDenied, 0 },
        { "restricted", true, CaptureKind::microphonePermissionRestricted, 0 },
        { "unknown", true, CaptureKind::microphonePermissionDenied, 0 },
        { "not-determined", false, CaptureKind::microphonePermissionDenied, 1 },
        { "not-determined", true, std::nullopt, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.answer ? " / answered granted" : " / answered refused"));
        const auto requestsBefore = authorization.requestCount();
        authorization.setStateWord(c.word);
        authorization.setRequestAnswer(c.answer);
        events.clear();
        // The hardware model counts over the whole test, so the case compares with this reading,
        // while the event counts start from zero after the clear.
        const auto unitsBefore = unitCalls(Model::Call::newInstance);
        makeService();
        startAndFinish();
        EXPECT_EQ(authorization.requestCount() - requestsBefore, c.requests);
        EXPECT_EQ(eventCount("capture_permission_check"), 1u);
        if (c.failure) {
            EXPECT_THROW_CASE(rethrowStartError(), AudioCaptureError, kind(), *c.failure);
            EXPECT_EQ(eventCount("capture_start_attempt"), 0u) << "no attempt without the permission";
            EXPECT_EQ(unitCalls(Model::Call::newInstance), unitsBefore) << "no hardware unit without the permission";
        } else {
            ASSERT_TRUE(started.has_value());
            EXPECT_EQ(started->capture->state(), State::cueReady);
            EXPECT_EQ(service->pendingStartCapture(), started->capture) << "ready but not adopted yet";
            // The capture was never adopted, so it is closed here before the next case replaces
            // the service that still has it pending.
            EXPECT_TRUE(closeService());
        }
    }
}

// A missing first buffer is worth retrying, up to three attempts; a failed device binding ends the
// start after the first one. The cases share one fixture, so each has to undo what the one before
// it arranged.
TEST_F(AudioCaptureServiceTest, FailedAttemptsAreStoppedAndRetriedOnlyWhenTheFailureIsRetryable)
{
    struct Case {
        const char* name;
        // A plain function pointer holds only lambdas without captures, so the fixture is passed
        // in as an argument.
        void (*arrange)(AudioCaptureServiceTest&);
        std::optional<CaptureKind> failure;
        std::size_t attempts;
    };
    const Case cases[] = {
        { "no buffer ever arrives",
            [](AudioCaptureServiceTest& t) { t.units->injectStatus({ .call = Model::Call::render, .status = -1 }); },
            CaptureKind::firstInputBufferTimedOut, 3 },
        { "no hardware unit", [](AudioCaptureServiceTest& t) { t.units->setComponentAvailable(false); },
            CaptureKind::inputDeviceBindingFailed, 1 },
        { "the first attempt times out, the second is ready",
            [](AudioCaptureServiceTest& t) {
                t.units->injectStatus({ .call = Model::Call::render, .status = -1 });
                // This replaces the fixture's hook, so it must go on recording times itself or the
                // pause check below would read wrong entries. Lifting the injected failure once
                // the first attempt has failed lets the second attempt receive its buffer.
                t.onEvent = [&t](const RecordedAudioEvent& e) {
                    t.eventTimes.push_back(t.now());
                    if (e.event == "capture_start_attempt_failed")
                        t.units->clearInjections();
                };
            },
            std::nullopt, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves render failing and the second leaves no hardware component; either
        // would spoil the next case. The hook is restored before arrange runs, since arrange may
        // replace it again.
        units->clearInjections();
        units->setComponentAvailable(true);
        events.clear();
        eventTimes.clear();
        onEvent = [this](const RecordedAudioEvent&) { eventTimes.push_back(now()); };
        c.arrange(*this);
        makeService();
        startAndFinish();

        const auto attempts = indicesOf("capture_start_attempt");
        EXPECT_EQ(attempts.size(), c.attempts);
        // A start that succeeds has one attempt that did not fail: 3 attempts ending in an error
        // give 3 failures, while 2 attempts ending in success give 1.
        const auto failedAttempts = c.failure ? c.attempts : c.attempts - 1;
        EXPECT_EQ(eventCount("capture_start_attempt_failed"), failedAttempts);
        EXPECT_EQ(stoppedAttempts(), failedAttempts) << "every failed attempt is stopped";
        EXPECT_EQ(service->pendingStartCapture() != nullptr, !c.failure.has_value());
        if (failedAttempts > 0) {
            EXPECT_TRUE(logged("[AudioCapture][[omitted]] start attempt [omitted]/[omitted] failed: [omitted]"));
        }
        // After attempt n the pause is n x 120 ms, measured from the attempt's last event (its stop).
        for (std::size_t n = 1; n < attempts.size(); ++n) {
            SCOPED_TRACE("pause after attempt " + std::to_string(n));
            // attempts[n] is the start of attempt n + 1, and the event just before it is the last
            // one of attempt n. With three attempts the pause must be 120 to under 130 ms for n =
            // 1 and 240 to under 250 ms for n = 2. A single attempt skips the loop.
            const auto pause = eventTimes[attempts[n]] - eventTimes[attempts[n] - 1];
            EXPECT_GE(pause, n * 120ms);
            EXPECT_LT(pause, n * 120ms + 10ms);
        }
        if (c.failure) {
            EXPECT_THROW_CASE(rethrowStartError(), AudioCaptureError, kind(), *c.failure);
        } else {
            ASSERT_TRUE(started.has_value());
            // Attempts are numbered from 1, so 2 is the one that followed the timeout. The session
            // ID must match the uppercase hexadecimal pattern as a whole, not just contain it.
            EXPECT_EQ(started->readiness.attempt, 2);
            EXPECT_TRUE(std::regex_match(started->readiness.sessionID,
                std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
                << started->readiness.sessionID;
            EXPECT_TRUE(closeService());
        }
    }
}

// A close has to reach a start that is suspended in the middle of an attempt, and its effect has
// to outlast that start.
TEST_F(AudioCaptureServiceTest, ACloseDuringTheFirstAttemptStopsItAndRefusesEveryLaterStart)
{
    makeService();
    auto start = spawnStart();
    scheduler.advance(50ms); // the attempt waits for its first buffer
    ASSERT_NE(service->pendingStartCapture(), nullptr);
    // The close clears the service's pending capture, so a separate reference is needed to check
    // the state of the attempt afterwards.
    const auto attempt = service->pendingStartCapture();
    EXPECT_TRUE(closeService());
    // The close has finished in its own task; this lets the suspended start wake up, notice the
    // close and report its error.
    finish(start);
    EXPECT_THROW_CASE(rethrowStartError(), AudioCaptureError, text(), AudioCaptureService::cancelledByEmergency);
    EXPECT_EQ(attempt->state(), State::stopped);
    EXPECT_EQ(eventCount("capture_start_attempt"), 1u);
    // A closed attempt counts as interrupted, not failed, and is not retried even though attempts
    // remain.
    EXPECT_EQ(eventCount("capture_start_attempt_interrupted"), 1u);
    EXPECT_EQ(eventCount("capture_start_attempt_failed"), 0u);
    EXPECT_EQ(service->pendingStartCapture(), nullptr);

    // This uses the same service on purpose. The events were not cleared, so a permission count
    // still at 1 belongs to the first start alone.
    startAndFinish();
    EXPECT_THROW_CASE(rethrowStartError(), AudioCaptureError, text(), AudioCaptureService::refusedAfterEmergency);
    EXPECT_EQ(eventCount("capture_permission_check"), 1u) << "a refused start checks nothing";
}

// Each case makes a capture ready, does one thing to the service, then offers the ready capture.
// Either kind of close spoils the adoption; offering a foreign capture first does not.
TEST_F(AudioCaptureServiceTest, AdoptionIsDecidedByIdentityAndByTheCloseFlag)
{
    enum class Before { nothing, emergencyClose, gracefulClose, otherCaptureOffered };
    struct Case {
        const char* name;
        Before before;
        bool adopted;
    };
    const Case cases[] = {
        { "the pending capture", Before::nothing, true },
        { "after an emergency close", Before::emergencyClose, false },
        { "after a graceful-stop close", Before::gracefulClose, false },
        { "a capture the service did not hand out", Before::otherCaptureOffered, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeService();
        startAndFinish();
        ASSERT_TRUE(started.has_value());
        const auto ready = started->capture;
        if (c.before == Before::emergencyClose) {
            EXPECT_TRUE(closeService());
        }
        if (c.before == Before::gracefulClose) {
            EXPECT_TRUE(callService([](AudioCaptureService& s) { return s.closePendingStartCaptureForGracefulStop(); }));
        }
        if (c.before == Before::otherCaptureOffered) {
            // Builds a capture in the base fixture, outside the service, so it differs in identity
            // from the pending one.
            makeCapture();
            EXPECT_FALSE(adopt(capture));
            EXPECT_EQ(capture->state(), State::stopped) << "a refused capture is stopped";
            EXPECT_EQ(service->pendingStartCapture(), ready) << "the pending capture stays pending";
        }
        EXPECT_EQ(adopt(ready), c.adopted);
        // Nothing stays pending either way: adoption hands the capture over, and a close has
        // already cleared it.
        EXPECT_EQ(service->pendingStartCapture(), nullptr);
        EXPECT_EQ(ready->state() == State::stopped, !c.adopted);
        if (c.adopted) {
            // After the adoption nothing is pending, so the second offer is refused like a foreign
            // capture and stops it, although it was adopted before. This also ends the capture
            // before the next case.
            EXPECT_FALSE(adopt(ready)) << "a capture is adopted once";
            EXPECT_EQ(ready->state(), State::stopped);
        }
        started.reset();
    }
}

TEST_F(AudioCaptureServiceTest, TheAttemptHandlesARouteBoundaryBeforeTheOutputMaintenanceRuns)
{
    makeService();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> maintained; // (route sequence, capture's handled sequence)
    std::shared_ptr<AudioCapture> ready;
    startAndFinish([&](AudioRouteSnapshot snapshot, std::chrono::nanoseconds) -> platform::Awaitable<void> {
        // The handled sequence is read at the moment the maintenance runs. Equal numbers show that
        // the capture had already dealt with this boundary; a smaller second number would mean the
        // order was reversed.
        maintained.emplace_back(snapshot.sequence, Access::highestHandledRouteBoundarySequence(*ready));
        co_return;
    });
    ASSERT_TRUE(started.has_value());
    ready = started->capture;
    // Drops whatever was recorded during the start, so the check covers just the input switch
    // below.
    maintained.clear();
    switchDefaultInput(usbMicrophone);
    scheduler.advance(300ms);
    // Without this the loop would pass even if the maintenance never ran.
    ASSERT_FALSE(maintained.empty());
    for (const auto& [sequence, handled] : maintained)
        EXPECT_EQ(handled, sequence) << "the output maintenance ran before the capture handled the boundary";
}

// The relay's answer tells whether a handler was installed, not whether a capture did any work: it
// is false before setHandler and true even when the handler's capture has gone.
TEST(AudioCaptureRouteBoundaryRelayTest, RelaysCaptureFirstAndOnlyOnceAHandlerIsInstalled)
{
    platform::TestScheduler scheduler;
    std::vector<std::string> order;
    auto relay = std::make_shared<AudioCaptureRouteBoundaryRelay>();
    AudioRouteSnapshot snapshot;
    snapshot.sequence = 7;
    std::optional<std::pair<std::uint64_t, std::chrono::nanoseconds>> maintained;
    AudioCaptureRouteBoundaryRelay::OutputMaintenance maintenance
        = [&](AudioRouteSnapshot s, std::chrono::nanoseconds at) -> platform::Awaitable<void> {
        // The order is noted before the sleep and the values after it, so a test can tell a
        // maintenance that has started from one that has ended.
        order.push_back("maintenance");
        co_await platform::sleep(scheduler.clock(), platform::ClockKind::continuous, 1s);
        maintained.emplace(s.sequence, at);
    };
    auto publish = [&] {
        auto task = platform::Task<bool>::spawn(platform::mainExecutor(), [relay, snapshot, maintenance]() {
            return relay->publishCaptureFirst(snapshot, 42ns, true, maintenance);
        });
        // Runs what is ready but leaves the 1 s sleep pending, so a relay that awaited the
        // maintenance would still be unfinished here.
        scheduler.runUntilIdle();
        return task;
    };

    // No handler yet: nothing runs.
    auto early = publish();
    ASSERT_TRUE(early.isFinished());
    EXPECT_FALSE(early.result());
    EXPECT_TRUE(order.empty());

    // A handler: it runs first; the maintenance runs in its own task, not awaited.
    relay->setHandler([&](AudioRouteSnapshot s, bool invalidated) -> platform::Awaitable<void> {
        order.push_back("capture " + std::to_string(s.sequence) + (invalidated ? " invalidated" : ""));
        co_return;
    });
    auto relayed = publish();
    ASSERT_TRUE(relayed.isFinished()) << "the relay waited for the output maintenance";
    EXPECT_TRUE(relayed.result());
    EXPECT_EQ(order, (std::vector<std::string> { "capture 7 invalidated", "maintenance" }));
    EXPECT_FALSE(maintained.has_value());
    scheduler.advance(1s);
    ASSERT_TRUE(maintained.has_value());
    EXPECT_EQ(maintained->first, 7u);
    EXPECT_EQ(maintained->second, 42ns);

    // An attempt that is gone handles nothing, yet the output maintenance still runs.
    order.clear();
    maintained.reset();
    // This replaces the handler installed above, which is why no "capture 7" entry appears below.
    relay->relayTo(std::weak_ptr<AudioCapture>()); // expired, as once the attempt is destroyed
    auto afterGone = publish();
    ASSERT_TRUE(afterGone.isFinished());
    EXPECT_TRUE(afterGone.result());
    scheduler.advance(1s);
    EXPECT_EQ(order, (std::vector<std::string> { "maintenance" }));
    EXPECT_TRUE(maintained.has_value());
}

// The seam wraps the capture in a runner type, so adoption has to compare the wrapped captures and
// not the wrappers.
TEST_F(AudioCaptureServiceTest, TheRunnerSeamHandsOutTheStartedCaptureAndAdoptsItByIdentity)
{
    makeService();
    auto seam = std::make_shared<DictationRunnerAudioCaptureService>(service);
    std::optional<DictationStartedCapture> handedOut;
    auto start = platform::Task<void>::spawn(platform::mainExecutor(), [seam, &handedOut]() -> platform::Awaitable<void> {
        auto result = co_await seam->startCapture("trace", std::nullopt, std::nullopt, {}, {}, {});
        handedOut.emplace(std::move(result));
    });
    finish(start);
    ASSERT_TRUE(handedOut.has_value());
    // The runner interface hides the underlying capture; the cast reaches it so that it can be
    // compared with the service's pending one.
    auto wrapped = std::dynamic_pointer_cast<DictationRunnerAudioCapture>(handedOut->capture);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->audioCapture(), service->pendingStartCapture());
    EXPECT_EQ(handedOut->readiness.attempt, 1);

    auto adopt = [seam](std::shared_ptr<DictationRunnerCapture> c) {
        return platform::Task<bool>::spawn(platform::mainExecutor(), [seam, c]() { return seam->adoptStartedCapture(c); });
    };
    // Another wrapper of the same capture is the same capture.
    auto sameCapture = adopt(std::make_shared<DictationRunnerAudioCapture>(wrapped->audioCapture()));
    finish(sameCapture);
    EXPECT_TRUE(sameCapture.result());
    EXPECT_EQ(service->pendingStartCapture(), nullptr);

    // Through the seam the adopted capture records and stops.
    auto record = platform::Task<void>::spawn(platform::mainExecutor(), [c = handedOut->capture]() -> platform::Awaitable<void> {
        // The order is part of the contract: prepare before unmuting, then close the gate, mute,
        // seal and stop. Sealing before the gate is closed would be refused while the unit runs.
        // The calls go through the first wrapper although another one was adopted, which works
        // because both share the capture.
        co_await c->prepareInputUnmuteBeforeStartCue();
        co_await c->unmuteAndVerify(std::nullopt);
        c->failCloseInputPublicationForStop();
        co_await c->muteInputForStop();
        const bool sealed = co_await c->sealSampleStreamForStop();
        EXPECT_TRUE(sealed);
        const auto report = co_await c->stopAndWaitForRoute(false);
        EXPECT_TRUE(report.inputHardwareClosed);
    });
    finish(record);
    EXPECT_EQ(wrapped->audioCapture()->state(), State::stopped);
    // A sequence above 0 shows that audio reached the tap, and that the observation can still be
    // read after the stop.
    EXPECT_GT(handedOut->capture->latestTapObservation().rawSequence, 0u);
}
