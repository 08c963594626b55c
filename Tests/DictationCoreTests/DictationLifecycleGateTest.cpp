/*
 * Drives the lifecycle gate, the runner registry, the teardown latch and the cue signals on a test
 * scheduler, so the tests decide when tasks run and how far time moves. The gate fixture sends
 * each call through the gate's actor and waits for the answer. The tests of ordering let spawned
 * tasks write to a shared trace and compare the whole trace at the end. Those tests call
 * runUntilIdle() between spawns, because the expected order depends on one task having reached its
 * wait before the next one starts.
 */
#include "DictationCore/Runner/DictationLifecycleGate.h"

#include "ActorTestCalls.h"
#include "DictationCore/Runner/DictationCueSchedulingSignals.h"
#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Runner/DictationFatalTeardownLatch.h"
#include "DictationCore/Runner/DictationRunner.h"
#include "Platform/Async/Sleep.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::runActorMember;
using platform::Awaitable;
using platform::Task;

namespace {

using RequestID = std::optional<std::string>;

// Holds one gate with blocking wrappers around its actor calls. The wrappers read the gate member
// at each call, so a test can swap in a fresh gate and keep using them.
class DictationLifecycleGateTest : public ::testing::Test {
public:
    DictationStartIntent begin(RequestID id)
    {
        // The lambda copies the id, so the call running on the actor does not depend on this
        // function's argument. The wrappers below work the same way.
        return runActorMember<DictationStartIntent>(scheduler, gate, [id](auto& g) { return g.beginStartIntent(id); });
    }
    bool cancel(RequestID id)
    {
        return runActorMember<bool>(scheduler, gate, [id](auto& g) { return g.requestCancellation(id); });
    }
    bool stop(RequestID id) { return runActorMember<bool>(scheduler, gate, [id](auto& g) { return g.requestStop(id); }); }
    void close() { runActorMember<void>(scheduler, gate, [](auto& g) { return g.close(); }); }
    bool cancelled(DictationStartIntent intent)
    {
        return runActorMember<bool>(scheduler, gate, [intent](auto& g) { return g.isCancellationRequested(intent); });
    }
    bool stopped(DictationStartIntent intent)
    {
        return runActorMember<bool>(scheduler, gate, [intent](auto& g) { return g.isGracefulStopRequested(intent); });
    }

    // A caller of withLock() whose body records its entry, holds the gate for 10 ms and records
    // its exit.
    Task<void> spawnCaller(int number)
    {
        // Copies of the shared pointers are captured instead of the fixture, so the task keeps
        // using the gate it was started with even if the member is replaced.
        return Task<void>::spawn(platform::mainExecutor(), [gate = gate, trace = trace, number]() -> Awaitable<void> {
            // The body is a named local of the outer coroutine because its own coroutine reads
            // trace and number out of this closure. It has to stay alive until withLock() has been
            // awaited to the end.
            std::function<Awaitable<void>()> body = [trace, number]() -> Awaitable<void> {
                trace->push_back("in " + std::to_string(number));
                // Suspending while the gate is held is what gives another caller the chance to
                // slip in. Without the sleep each body would run straight through and the trace
                // would look right even with no lock.
                co_await platform::sleep(platform::ClockKind::continuous, 10ms);
                trace->push_back("out " + std::to_string(number));
            };
            co_await gate->withLock<void>(body);
        });
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<DictationLifecycleGate> gate = std::make_shared<DictationLifecycleGate>();
    // Shared with the spawned tasks, which append to it in the order in which they really run.
    std::shared_ptr<std::vector<std::string>> trace = std::make_shared<std::vector<std::string>>();
};

TEST_F(DictationLifecycleGateTest, QueuedCallersGetTheGateInCallOrderOneAtATime)
{
    std::vector<Task<void>> callers;
    for (int number = 0; number < 4; ++number) {
        callers.push_back(spawnCaller(number));
        // Lets this caller reach the gate before the next one is spawned, which fixes the call
        // order. Caller 0 is then asleep inside its body, and callers 1 to 3 queue up behind it.
        scheduler.runUntilIdle();
    }
    // Four bodies of 10 ms each, one after the other, need 40 ms, so one second is ample for all
    // of them.
    scheduler.advance(1s);
    EXPECT_EQ(*trace, (std::vector<std::string> { "in 0", "out 0", "in 1", "out 1", "in 2", "out 2", "in 3", "out 3" }));
    // Starts as true so that the check below fails if the lambda never runs.
    bool locked = true;
    orvek::testing::runOnActor(scheduler, gate, [&](DictationLifecycleGate& g) { locked = g.isLocked(); });
    EXPECT_FALSE(locked);
}

TEST_F(DictationLifecycleGateTest, ABodyThatThrowsStillLeavesTheGate)
{
    auto failing = Task<void>::spawn(platform::mainExecutor(), [gate = gate]() -> Awaitable<void> {
        // The body returns int, so the failure also passes through a withLock() that has a value
        // to deliver.
        std::function<Awaitable<int>()> body = []() -> Awaitable<int> {
            throw std::runtime_error("body failed");
            // Never reached, but the co_return makes this lambda a coroutine. The exception is
            // therefore thrown inside the awaited body and not by a plain function call.
            co_return 0;
        };
        co_await gate->withLock<int>(body);
    });
    scheduler.runUntilIdle();
    // The exception has to travel from the body through withLock() to the task's result.
    EXPECT_THROW(failing.result(), std::runtime_error);
    // If the failed body had kept the gate, this caller would wait forever and the trace would
    // stay empty.
    auto next = spawnCaller(1);
    scheduler.advance(1s);
    EXPECT_EQ(*trace, (std::vector<std::string> { "in 1", "out 1" }));
}

// Each row runs a sequence of gate calls and checks their answers.
TEST_F(DictationLifecycleGateTest, IntentCancellationGracefulStopAndCloseFollowTheRequestRules)
{
    // One scenario. It receives the fixture so that it can call the wrappers, and its name is
    // shown with any failed expectation.
    struct Row {
        const char* name;
        std::function<void(DictationLifecycleGateTest&)> run;
    };
    const std::vector<Row> rows = {
        { "a cancellation without identifier supersedes the intent, not the next one",
            [](DictationLifecycleGateTest& t) {
                auto intent = t.begin(std::nullopt);
                EXPECT_FALSE(t.cancelled(intent));
                EXPECT_TRUE(t.cancel(std::nullopt));
                EXPECT_TRUE(t.cancelled(intent));
                // The cancellation hits the intent that existed when it was made. An intent begun
                // afterwards starts out uncancelled although it has no identifier either.
                EXPECT_FALSE(t.cancelled(t.begin(std::nullopt)));
            } },
        { "a cancellation naming another request changes nothing",
            [](DictationLifecycleGateTest& t) {
                auto intent = t.begin("a");
                // The refusal must also leave the intent alone, so "a" can still be cancelled by
                // its own name afterwards.
                EXPECT_FALSE(t.cancel("b"));
                EXPECT_FALSE(t.cancelled(intent));
                EXPECT_TRUE(t.cancel("a"));
                EXPECT_TRUE(t.cancelled(intent));
            } },
        { "a cancellation naming a request before any intent is refused",
            [](DictationLifecycleGateTest& t) { EXPECT_FALSE(t.cancel("a")); } },
        { "a newer intent supersedes an older one",
            [](DictationLifecycleGateTest& t) {
                auto older = t.begin("a");
                auto newer = t.begin("b");
                // No cancellation was requested here. Beginning "b" is enough for the holder of
                // "a" to see itself as cancelled.
                EXPECT_TRUE(t.cancelled(older));
                EXPECT_FALSE(t.cancelled(newer));
            } },
        { "a graceful stop before the intent leaves no mark on it",
            [](DictationLifecycleGateTest& t) {
                // The stop is accepted because there is no identifier on either side, but the
                // intent begun next does not inherit it.
                EXPECT_TRUE(t.stop(std::nullopt));
                EXPECT_FALSE(t.stopped(t.begin(std::nullopt)));
            } },
        { "a graceful stop applies when both identifiers are absent",
            [](DictationLifecycleGateTest& t) {
                auto intent = t.begin(std::nullopt);
                EXPECT_TRUE(t.stop(std::nullopt));
                EXPECT_TRUE(t.stopped(intent));
                // Stop and cancellation are separate answers: an intent asked to stop gracefully
                // does not count as cancelled.
                EXPECT_FALSE(t.cancelled(intent));
            } },
        { "a graceful stop naming another request is refused",
            [](DictationLifecycleGateTest& t) {
                auto intent = t.begin("a");
                EXPECT_FALSE(t.stop("b"));
                EXPECT_FALSE(t.stopped(intent));
                EXPECT_TRUE(t.stop("a"));
                EXPECT_TRUE(t.stopped(intent));
            } },
        { "an identifier never matches an absent one",
            [](DictationLifecycleGateTest& t) {
                auto intent = t.begin(std::nullopt);
                EXPECT_FALSE(t.stop("a"));
                // Takes the generation of the live intent and changes only the identifier, so the
                // mismatch between "a" and none is the one thing that can make it count as
                // cancelled.
                DictationStartIntent named { intent.generation, "a" };
                EXPECT_TRUE(t.cancelled(named));
            } },
        { "after close every intent is cancelled and none stopped",
            [](DictationLifecycleGateTest& t) {
                auto intent = t.begin("a");
                // Accepted before the close, so the later answer of not stopped shows that closing
                // overrides a stop that was already recorded.
                EXPECT_TRUE(t.stop("a"));
                t.close();
                EXPECT_TRUE(t.cancelled(intent));
                EXPECT_FALSE(t.stopped(intent));
                // A closed gate still hands out an intent, but that intent is cancelled from the
                // start, so a caller has to ask before going on.
                auto later = t.begin("b");
                EXPECT_TRUE(t.cancelled(later));
                EXPECT_FALSE(t.stopped(later));
            } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new gate: a close, a stop or an earlier intent from the previous row
        // would change the answers of the next.
        gate = std::make_shared<DictationLifecycleGate>();
        row.run(*this);
    }
}

TEST(DictationEmergencyRunnerRegistryTest, ClearOnlyRemovesTheVeryRunnerGiven)
{
    platform::TestScheduler scheduler;
    auto registry = std::make_shared<DictationEmergencyRunnerRegistry>();
    DictationRunner::Environment environment;
    // Both runners take their time from the test scheduler.
    environment.clock = scheduler.clock();
    auto first = DictationRunner::create({}, environment);
    auto second = DictationRunner::create({}, environment);
    auto current = [&] {
        return runActorMember<std::shared_ptr<DictationRunner>>(scheduler, registry, [](auto& r) { return r.current(); });
    };
    auto registerRunner = [&](std::shared_ptr<DictationRunner> runner) {
        runActorMember<void>(scheduler, registry, [runner](auto& r) { return r.register_(runner); });
    };
    auto clear = [&](std::shared_ptr<DictationRunner> runner) {
        runActorMember<void>(scheduler, registry, [runner](auto& r) { return r.clear(runner); });
    };

    // The second registration replaces the first without a clear in between. The clear for the
    // first runner then arrives late, and the registry must compare runners instead of simply
    // emptying itself.
    registerRunner(first);
    registerRunner(second);
    clear(first);
    EXPECT_EQ(current(), second) << "the replaced runner must not clear the newer registration";
    clear(second);
    EXPECT_EQ(current(), nullptr);
}

TEST(DictationFatalTeardownLatchTest, OnlyTheFirstFatalPathTearsDownAndWaitersResumeAtItsFinish)
{
    platform::TestScheduler scheduler;
    auto latch = std::make_shared<DictationFatalTeardownLatch>();
    auto trace = std::make_shared<std::vector<std::string>>();
    // Two fatal paths race; the one that owns the latch tears down for 50 ms.
    auto fatalPath = [&](std::string name) {
        return Task<void>::spawn(platform::mainExecutor(), [latch, trace, name]() -> Awaitable<void> {
            // begin() answers true to the path that owns the teardown. The other path leaves at
            // once and does not wait for the teardown to finish.
            if (!co_await platform::enter(latch, [](auto& l) { return l.begin(); })) {
                trace->push_back(name + " left");
                co_return;
            }
            trace->push_back(name + " tears down");
            co_await platform::sleep(platform::ClockKind::continuous, 50ms);
            // Recorded before finish() is called, so the trace can show that no waiter resumed
            // earlier than this.
            trace->push_back(name + " finished");
            co_await platform::enter(latch, [](auto& l) { return l.finish(); });
        });
    };
    auto stop = [&](std::string name) {
        return Task<void>::spawn(platform::mainExecutor(), [latch, trace, name]() -> Awaitable<void> {
            // Suspends while a teardown is under way and returns right away when there is none.
            co_await platform::enter(latch, [](auto& l) { return l.waitIfNeeded(); });
            trace->push_back(name + " resumed");
        });
    };
    auto first = fatalPath("first");
    auto second = fatalPath("second");
    // After this the first path is asleep in its teardown and the second has already left.
    scheduler.runUntilIdle();
    auto stopA = stop("stop A");
    // Parks stop A in the latch before stop B is spawned, since the trace expects them to resume
    // in that order.
    scheduler.runUntilIdle();
    auto stopB = stop("stop B");
    scheduler.advance(1s);
    EXPECT_EQ(*trace, (std::vector<std::string> { "first tears down", "second left", "first finished",
                          "stop A resumed", "stop B resumed" }));
    // The teardown is over by now, so this wait has to end without any further advance of the
    // clock.
    auto idle = stop("idle wait");
    scheduler.runUntilIdle();
    EXPECT_TRUE(idle.isFinished());
}

TEST(DictationCueSchedulingSignalTest, ResolveWakesTheWaiterOnceAndAnEarlyResolveIsKept)
{
    platform::TestScheduler scheduler;
    auto waitOn = [](std::shared_ptr<DictationCueSchedulingSignal> signal) {
        return Task<void>::spawn(platform::mainExecutor(), [signal]() -> Awaitable<void> { co_await signal->wait(); });
    };

    auto early = std::make_shared<DictationCueSchedulingSignal>();
    // Resolved twice before anyone waits. The signal has to remember it, and the second call must
    // do no harm.
    early->resolve();
    early->resolve();
    auto earlyWait = waitOn(early);
    scheduler.runUntilIdle();
    EXPECT_TRUE(earlyWait.isFinished());
    // Reading the result would rethrow an error from the wait, which isFinished() alone does not
    // reveal.
    earlyWait.result();

    auto late = std::make_shared<DictationCueSchedulingSignal>();
    auto lateWait = waitOn(late);
    scheduler.runUntilIdle();
    // Proves the task is really parked in wait(), so that its end below is owed to resolve().
    EXPECT_FALSE(lateWait.isFinished());
    late->resolve();
    // This second resolve comes before the woken task has had a turn to run, and it must not
    // disturb the wake-up already under way.
    late->resolve();
    scheduler.runUntilIdle();
    EXPECT_TRUE(lateWait.isFinished());
    lateWait.result();
}

TEST(DictationCueSchedulingSignalTest, AcceptanceAndBarrierKeepTheirFlags)
{
    DictationCueSchedulingAcceptance acceptance;
    EXPECT_FALSE(acceptance.isAccepted());
    acceptance.markAccepted();
    EXPECT_TRUE(acceptance.isAccepted());

    DictationFinalCueHALWriteBarrier barrier;
    EXPECT_FALSE(barrier.schedulingWasAccepted());
    barrier.setSchedulingWasAccepted(true);
    EXPECT_TRUE(barrier.schedulingWasAccepted());
    // Unlike the acceptance above, which is only marked here, the barrier takes a value and can be
    // set back to false.
    barrier.setSchedulingWasAccepted(false);
    EXPECT_FALSE(barrier.schedulingWasAccepted());
}

} // namespace
