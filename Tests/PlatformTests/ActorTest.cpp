/*
 * Checks that code entered through enter() runs isolated on its actor, that a second call may
 * start while the first is suspended, and that results and exceptions come back to the caller's
 * own executor. Three of the tests run on a TestScheduler, where tasks and time move only through
 * runUntilIdle() and advance(), so the exact order can be asserted. The remaining one uses a real
 * worker pool and waits with join(). Wherever a scheduler is used it is declared before the actors
 * and tasks, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Async/Actor.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// An actor whose one method suspends in the middle, logging where each call is.
class RecordingActor : public Actor, public std::enable_shared_from_this<RecordingActor> {
public:
    using Actor::Actor;

    Awaitable<int> work(std::string name, std::chrono::milliseconds pause)
    {
        // The fields below are plain, unsynchronized data, so each stretch of code that touches
        // them first proves it is on the actor, here and again after the sleep.
        assertIsolated();
        log.push_back(name + " start");
        ++running;
        maxRunning = std::max(maxRunning, running);
        // While this call sleeps the actor is free to start another one. That is how running can
        // reach 2 although no two calls execute at the same moment.
        co_await sleep(ClockKind::continuous, pause);
        assertIsolated();
        --running;
        log.push_back(name + " end");
        // The size includes the entry just added, so the result is the place of this call's end in
        // the log: 3 for the call that ends first of two, 4 for the other.
        co_return static_cast<int>(log.size());
    }

    std::vector<std::string> log;
    int running = 0;
    int maxRunning = 0;
};

} // namespace

TEST(ActorTest, CallsInterleaveAtSuspensionPointsAndResumeOnTheCaller)
{
    TestScheduler scheduler;
    auto recorder = std::make_shared<RecordingActor>();
    Actor caller(mainExecutor());
    bool callerOnMain = false;
    auto a = Task<int>::spawn(caller.executor(), [recorder, &caller, &callerOnMain]() -> Awaitable<int> {
        int n = co_await enter(recorder, [](RecordingActor& r) { return r.work("a", 20ms); });
        // Evaluated after the co_await, so it shows where the coroutine resumed: back on the
        // caller's executor and no longer on the recorder's.
        callerOnMain = caller.isIsolated() && !recorder->isIsolated();
        co_return n;
    });
    auto b = Task<int>::detached([recorder]() -> Awaitable<int> {
        co_return co_await enter(recorder, [](RecordingActor& r) { return r.work("b", 10ms); });
    });
    // Brings both calls to their sleep without moving the clock. Both starts are therefore logged
    // before either pause can end.
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "a start", "b start" }));
    // The first step ends b's 10 ms pause, the second reaches 20 ms and ends a's.
    scheduler.advance(10ms);
    scheduler.advance(10ms);
    ASSERT_TRUE(a.isFinished());
    ASSERT_TRUE(b.isFinished());
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "a start", "b start", "b end", "a end" }));
    EXPECT_EQ(b.result(), 3);
    EXPECT_EQ(a.result(), 4);
    EXPECT_EQ(recorder->maxRunning, 2);
    EXPECT_TRUE(callerOnMain);
}

// Real threads: many tasks on a pool call one actor; its code never runs on two threads at once.
TEST(ActorTest, CallsNeverRunAtTheSameTimeOnARealPool)
{
    struct Counter : Actor {
        using Actor::Actor;
        Awaitable<void> bump()
        {
            assertIsolated();
            // exchange() returns the previous value, so true means another call was still between
            // this line and the reset below.
            if (inside.exchange(true))
                overlapped = true;
            ++count; // plain int: a race here is what ThreadSanitizer would report
            inside = false;
            co_return;
        }
        // Both flags are atomic so that detecting an overlap is not itself a data race.
        std::atomic<bool> inside { false };
        std::atomic<bool> overlapped { false };
        int count = 0;
    };
    WorkerPool pool(4);
    auto counter = std::make_shared<Counter>(pool.executor());
    std::vector<Task<void>> tasks;
    for (int t = 0; t < 8; ++t) {
        // Each task gets a strand of its own, so tasks can run in parallel on the four threads and
        // only the actor keeps the calls to bump() apart.
        tasks.push_back(Task<void>::spawn(makeStrand(pool.executor()), [counter]() -> Awaitable<void> {
            for (int i = 0; i < 200; ++i)
                co_await enter(counter, [](Counter& c) { return c.bump(); });
        }));
    }
    pool.join();
    for (auto& task : tasks)
        EXPECT_TRUE(task.isFinished());
    EXPECT_FALSE(counter->overlapped);
    EXPECT_EQ(counter->count, 8 * 200);
}

TEST(ActorTest, MainActorIsIsolatedWhereverMainLoopCodeRuns)
{
    TestScheduler scheduler;
    Actor model(mainExecutor());
    Actor worker;
    // Both flags start at the opposite of the expected value, so a callback that never ran fails
    // the test.
    bool fromMainPost = false;
    bool workerOnMain = true;
    MainLoop::shared().post([&] { fromMainPost = model.isIsolated(); });
    asio::post(worker.executor(), [&] { workerOnMain = model.isIsolated() || MainLoop::shared().isCurrent(); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(fromMainPost);
    EXPECT_FALSE(workerOnMain);
    // The test body drives the loop but is not a main-loop callback itself, so it does not count
    // as isolated.
    EXPECT_FALSE(model.isIsolated());
}

// enter() hands back a value of any type (also one without a default), or the callee's error,
// whether it is called from a task or from a coroutine outside any task.
TEST(ActorTest, EnterPassesBackValuesAndErrorsFromInsideAndOutsideTasks)
{
    struct NoDefault {
        explicit NoDefault(int v)
            : value(v)
        {
        }
        int value;
    };
    struct Service : Actor {
        Awaitable<int> number()
        {
            assertIsolated();
            co_return 7;
        }
        Awaitable<NoDefault> wrapped()
        {
            assertIsolated();
            co_return NoDefault(8);
        }
        Awaitable<int> failing()
        {
            assertIsolated();
            // The co_return after the throw is never reached, but assertIsolated() follows the
            // same pattern in each method and the co_return is what makes this function a
            // coroutine. Without it the exception would leave the plain call, before enter() had
            // anything to await.
            throw std::runtime_error("refused");
            co_return 0;
        }
    };
    TestScheduler scheduler;
    Service service;
    // The coroutine reads its capture through this closure, so the closure has to outlive both
    // runs started from it below.
    auto calls = [&service](std::vector<std::string>& log) -> Awaitable<void> {
        // Calling number() only creates the awaitable. Its body starts when enter() awaits it,
        // which is why assertIsolated() inside can hold.
        log.push_back(std::to_string(co_await enter(service, service.number())));
        log.push_back(std::to_string((co_await enter(service, service.wrapped())).value));
        try {
            co_await enter(service, service.failing());
        } catch (const std::runtime_error& error) {
            log.push_back(error.what());
        }
    };
    std::vector<std::string> outside;
    std::vector<std::string> inside;
    asio::co_spawn(mainExecutor(), calls(outside), asio::detached);
    auto task = Task<void>::spawn(mainExecutor(), [&]() -> Awaitable<void> { co_await calls(inside); });
    scheduler.runUntilIdle();
    const std::vector<std::string> expected { "7", "8", "refused" };
    EXPECT_EQ(outside, expected);
    EXPECT_EQ(inside, expected);
    EXPECT_TRUE(task.isFinished());
}
