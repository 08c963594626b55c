/*
 * Checks how the facade's start, stop, capture stop, cancel and input switch agree on a single
 * active session, with scripted capture services behind real runners. Each helper spawns one entry
 * point as its own task, so a test can run it to the end with finish() or keep several open and
 * let a stop or cancel meet a start that is still waiting. Outcomes are read from the returned
 * values, from the calls the capture services recorded and from the emergency registry, where a
 * null runner means that no session is left.
 */
#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/DictationNativeStatus.h"

#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Runner/DictationLifecycleGate.h"
#include "DictationRunnerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Json;
using platform::Task;

namespace {

// These two texts are compared exactly and mark different cases: the first is for identifiers that
// do not match the active session, the second for a stop that matches while nothing is recording.
const std::string didNotTarget = "Dictation stop did not target the active recording session.";
const std::string noActiveRecording = "There is no active dictation recording to stop.";

// The facade's session entry points on the runner's models: each runner gets a scripted capture
// service of its own (kept in `services`, newest last).
class DictationAPISessionsTest : public DictationRunnerFixture {
protected:
    DictationAPISessionsTest()
    {
        writeSpeechModels();
        DictationAPIEnvironment facade;
        facade.audio = environment();
        facade.outputRecoveryJournalURL = journal;
        facade.cuePlayer = cuePlayer;
        facade.recognizers = asrCache;
        facade.voiceActivity = vadCache;
        // Member initialisers have run by the time the constructor body starts, so both pointers
        // are valid here. The duration is read when a service is built, not when the factory is
        // installed, so a test has to set it before its start.
        facade.makeCaptureService = [services = services, startDuration = startDuration](const AudioCaptureConfiguration&) {
            services->push_back(std::make_shared<ScriptedCaptureService>());
            services->back()->startDuration = *startDuration;
            return services->back();
        };
        DictationAPI::resetForTesting(facade);
    }
    // The facade is reset here, before the members and the base fixture that own its models are
    // destroyed.
    ~DictationAPISessionsTest() override
    {
        DictationAPI::resetForTesting({});
    }

    static DictationAPI::StartDictationArguments arguments(std::optional<std::string> requestID)
    {
        DictationAPI::StartDictationArguments arguments;
        arguments.requestID = std::move(requestID);
        arguments.provider = "parakeet";
        arguments.transcriptionEnabled = true;
        // The callback does nothing; the tests read the text from the stop's status instead.
        arguments.onTranscription = [](std::string, std::string, std::optional<std::string>, bool, float,
                                        std::optional<double>, std::optional<double>, std::optional<double>) {};
        return arguments;
    }

    // Each entry point in a task of its own; the test runs the scheduler.
    Task<Json> start(DictationAPI::StartDictationArguments arguments)
    {
        // The arguments are copied into the closure because this helper returns before the task
        // has finished with them.
        return Task<Json>::spawn(platform::mainExecutor(), [arguments]() -> Awaitable<Json> {
            co_return co_await DictationAPI::startDictation(arguments);
        });
    }
    Task<Json> start(std::optional<std::string> requestID) { return start(arguments(std::move(requestID))); }
    // The helpers take the request identifier first, while the facade takes the session identifier
    // first. Both are optional strings, so a swapped pair would still compile.
    Task<Json> stop(std::optional<std::string> requestID, std::optional<std::string> sessionID = std::nullopt)
    {
        return Task<Json>::spawn(platform::mainExecutor(), [sessionID, requestID]() -> Awaitable<Json> {
            co_return co_await DictationAPI::stopDictation(sessionID, requestID);
        });
    }
    Task<Json> stopCapture(std::optional<std::string> requestID, std::optional<std::string> sessionID = std::nullopt)
    {
        return Task<Json>::spawn(platform::mainExecutor(), [sessionID, requestID]() -> Awaitable<Json> {
            co_return co_await DictationAPI::stopDictationCapture(sessionID, requestID);
        });
    }
    Task<bool> cancel(std::optional<std::string> requestID, std::optional<std::string> sessionID = std::nullopt)
    {
        return Task<bool>::spawn(platform::mainExecutor(), [sessionID, requestID]() -> Awaitable<bool> {
            co_return co_await DictationAPI::cancelDictation(sessionID, requestID);
        });
    }
    Task<bool> switchInput(std::string uid, std::optional<std::string> requestID)
    {
        return Task<bool>::spawn(platform::mainExecutor(), [uid, requestID]() -> Awaitable<bool> {
            co_return co_await DictationAPI::switchDictationInputDevice(uid, requestID);
        });
    }
    template <typename T>
    T finish(const Task<T>& task)
    {
        // Ten seconds of scheduler time exceed the longest waits used here, a 500 ms microphone
        // start and a gate held for 1 s. Advancing moves all pending tasks, so a task passed in
        // later may already be finished.
        scheduler.advance(10s);
        EXPECT_TRUE(task.isFinished());
        return task.result();
    }
    // A started session of `requestID`.
    Json started(std::optional<std::string> requestID)
    {
        auto status = finish(start(std::move(requestID)));
        EXPECT_EQ(status.at("started"), true) << status.dump();
        return status;
    }
    std::shared_ptr<DictationRunner> registeredRunner()
    {
        // The registry is an actor, so its current runner is read by a task on the scheduler and
        // not directly.
        auto registry = DictationAPI::emergencyDictationRunnerRegistry();
        return runActorMember<std::shared_ptr<DictationRunner>>(
            scheduler, registry, [](DictationEmergencyRunnerRegistry& r) { return r.current(); });
    }

    std::shared_ptr<std::vector<std::shared_ptr<ScriptedCaptureService>>> services
        = std::make_shared<std::vector<std::shared_ptr<ScriptedCaptureService>>>();
    // How long the microphone start of each new capture service takes.
    std::shared_ptr<std::chrono::milliseconds> startDuration = std::make_shared<std::chrono::milliseconds>(0);
};

} // namespace

TEST_F(DictationAPISessionsTest, IdentifiersLeftOutMatchAnySessionAndForeignOnesNone)
{
    auto status = started("r1");
    EXPECT_EQ(status.at("requestID"), "r1");
    EXPECT_EQ(status.at("sessionID"), "capture-session");

    // Foreign identifiers touch nothing.
    auto foreign = finish(stop("other"));
    EXPECT_EQ(foreign.at("processingError"), didNotTarget);
    EXPECT_EQ(foreign.at("nativeStopBoundaryOwned"), false);
    // Both identifiers have to match: the right request with a foreign session is refused as well.
    EXPECT_EQ(finish(stop("r1", "other-session")).at("processingError"), didNotTarget);
    EXPECT_EQ(finish(stopCapture("other")), dictationCaptureStopDictionary(false, false));
    EXPECT_FALSE(finish(switchInput("usb", "other")));
    EXPECT_FALSE(finish(cancel("other")));
    EXPECT_NE(registeredRunner(), nullptr) << "the session keeps running";

    // No identifiers at all: the active session.
    auto stopped = finish(stop(std::nullopt));
    // With no identifiers given there is nothing to contradict the active session, so this stop
    // owns it and the registry is emptied.
    EXPECT_EQ(stopped.at("nativeStopBoundaryOwned"), true) << stopped.dump();
    EXPECT_EQ(registeredRunner(), nullptr);

    // Nothing active: a stop that matches reports it; one with a request identifier does not target.
    EXPECT_EQ(finish(stop(std::nullopt)).at("processingError"), noActiveRecording);
    // Even the identifier of the session that just ended is foreign now, because nothing is left
    // for it to match.
    EXPECT_EQ(finish(stop("r1")).at("processingError"), didNotTarget);
    EXPECT_EQ(finish(stopCapture(std::nullopt)), dictationCaptureStopDictionary(false, false));
    // A cancel without identifiers succeeds when nothing is active. One that names a request
    // returns false in the same state, as the gate test below shows.
    EXPECT_TRUE(finish(cancel(std::nullopt))) << "nothing to cancel";
}

TEST_F(DictationAPISessionsTest, ASecondStartCancelsTheFirstSession)
{
    started("r1");
    // Holding the first runner keeps it alive, so the second cannot reuse its address and the
    // comparison of pointers stays meaningful.
    auto first = registeredRunner();
    started("r2");
    auto second = registeredRunner();
    EXPECT_NE(first, second);
    EXPECT_TRUE(services->at(0)->capture->calls.size() > 0);
    EXPECT_NE(std::ranges::find(services->at(0)->capture->calls, "stopped"), services->at(0)->capture->calls.end())
        << "the first session's microphone was closed";

    // The replaced session's identifier no longer reaches anything, so a late stop for it cannot
    // end the newer recording.
    EXPECT_EQ(finish(stop("r1")).at("processingError"), didNotTarget);
    EXPECT_EQ(registeredRunner(), second);
    EXPECT_EQ(finish(stop("r2")).at("nativeStopBoundaryOwned"), true);
}

TEST_F(DictationAPISessionsTest, AStopDuringTheStartIsSeenByTheStart)
{
    *startDuration = 500ms;
    auto starting = start("r1");
    scheduler.runUntilIdle();
    // The service exists while its 500 ms start is still running, which is the moment the stop has
    // to arrive. Without this check the stop might only meet a start that had built nothing.
    ASSERT_EQ(services->size(), 1u);
    auto stopping = stop("r1");
    scheduler.advance(10s);
    ASSERT_TRUE(starting.isFinished());
    ASSERT_TRUE(stopping.isFinished());
    auto startStatus = starting.result();
    auto stopStatus = stopping.result();
    EXPECT_EQ(startStatus.at("started"), false) << startStatus.dump();
    EXPECT_NE(std::ranges::find(services->at(0)->calls, "closePendingStartCaptureForGracefulStop"), services->at(0)->calls.end())
        << "the stop reached the start through the registry";
    // The stop finished the runner the start left active, or found none left.
    if (stopStatus.at("nativeStopBoundaryOwned") == false) {
        EXPECT_EQ(stopStatus.at("processingError"), noActiveRecording) << stopStatus.dump();
    }
    EXPECT_EQ(registeredRunner(), nullptr);
}

TEST_F(DictationAPISessionsTest, ACancelBeforeTheStartHeldTheGateBuildsNoRunner)
{
    // Another operation holds the gate while the start waits for it.
    auto gate = DictationAPI::dictationLifecycleGate();
    auto holder = Task<void>::spawn(platform::mainExecutor(), [gate]() -> Awaitable<void> {
        // The body is a local of the holder's coroutine frame, so it stays alive while withLock is
        // suspended in the one-second sleep.
        std::function<Awaitable<void>()> body = []() -> Awaitable<void> {
            co_await platform::sleep(platform::ClockKind::continuous, 1s);
        };
        co_await gate->withLock(body);
    });
    // This lets the holder take the gate before the start is spawned. The start then queues behind
    // it, and the cancel lands during that wait; once the gate is released after 1 s, the start
    // finds itself cancelled.
    scheduler.runUntilIdle();
    auto starting = start("r1");
    scheduler.runUntilIdle();
    auto cancelling = cancel("r1");
    auto status = finish(starting);
    EXPECT_EQ(status.at("started"), false);
    EXPECT_EQ(status.at("processingState"), "inactive");
    EXPECT_FALSE(status.contains("readiness"));
    EXPECT_TRUE(services->empty()) << "no runner was built";
    // The cancel returns false although it did stop the waiting start, since its result speaks
    // only of an active session.
    EXPECT_FALSE(finish(cancelling)) << "its request names no active session";
}

TEST_F(DictationAPISessionsTest, CaptureStopAndSwitchFollowTheSessionState)
{
    // The application's road: capture stop, then stop.
    started("r1");
    auto runner = registeredRunner();
    EXPECT_FALSE(finish(switchInput("", "r1"))) << "an empty identifier";
    EXPECT_TRUE(finish(switchInput("usb", "r1")));
    EXPECT_EQ(services->back()->capture->calls.back(), "switchInputDevice");

    auto captureStop = finish(stopCapture("r1"));
    // The first flag says that the capture was stopped by this call, the second that the call
    // owned the session.
    EXPECT_EQ(captureStop, dictationCaptureStopDictionary(true, true));
    EXPECT_EQ(registeredRunner(), runner) << "the session stays active for the stop";
    EXPECT_FALSE(finish(switchInput("usb", "r1"))) << "the session is stopping";

    // The text is written straight into the runner between the two stops, so that the final stop
    // has something to return.
    withRunner(runner, [](DictationRunner& r) { DictationRunnerTestAccess::latestText(r) = "hello world"; });
    auto stopStatus = finish(stop("r1"));
    EXPECT_EQ(stopStatus.at("text"), "hello world") << stopStatus.dump();
    EXPECT_EQ(stopStatus.at("audioLifecycleSucceeded"), true) << "the capture stop's result";
    EXPECT_EQ(stopStatus.at("nativeStopBoundaryOwned"), true);

    // After a fatal capture failure the capture is already closed: owned, not stopped.
    started("r2");
    services->back()->capture->failures->yield(AudioCaptureFatalFailure { .message = "device lost" });
    // The failure is delivered through a stream, so the runner needs time to handle it and close
    // the capture before the stop asks.
    scheduler.advance(1s);
    EXPECT_EQ(finish(stopCapture("r2")), dictationCaptureStopDictionary(false, true));
}

TEST_F(DictationAPISessionsTest, InitialAudioSuppressionIsNeverNegative)
{
    // Expected results are 0 for -5, 0 for NaN and 250 unchanged.
    const double cases[] = { -5, std::numeric_limits<double>::quiet_NaN(), 250 };
    for (double given : cases) {
        auto request = arguments("r");
        request.initialAudioSuppressionMs = given;
        auto status = finish(start(request));
        auto runner = registeredRunner();
        ASSERT_NE(runner, nullptr) << given;
        // The start value of -1 can never be a right answer, so the check fails if the runner was
        // not read.
        double handed = -1;
        withRunner(runner, [&](DictationRunner& r) { handed = DictationRunnerTestAccess::initialAudioSuppressionMs(r); });
        EXPECT_EQ(handed, std::isnan(given) ? 0 : std::max(0.0, given)) << given;
        // The session is cancelled before the next round, which uses the same request identifier
        // and should not have to replace a running one.
        finish(cancel("r"));
    }
}
