#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Platform/Async/Actor.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// An actor whose one method suspends in the middle, logging where each call is.
class Recorder : public Actor, public std::enable_shared_from_this<Recorder> {
public:
    using Actor::Actor;

    Awaitable<int> work(std::string name, std::chrono::milliseconds pause)
    {
        assertIsolated();
        log.push_back(name + " start");
        ++running;
        maxRunning = std::max(maxRunning, running);
        co_await sleep(ClockKind::continuous, pause);
        assertIsolated();
        --running;
        log.push_back(name + " end");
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
    auto recorder = std::make_shared<Recorder>();
    Actor caller(mainExecutor());
    bool callerOnMain = false;
    auto a = Task<int>::spawn(caller.executor(), [recorder, &caller, &callerOnMain]() -> Awaitable<int> {
        int n = co_await enter(recorder, [](Recorder& r) { return r.work("a", 20ms); });
        callerOnMain = caller.isIsolated() && !recorder->isIsolated();
        co_return n;
    });
    auto b = Task<int>::detached([recorder]() -> Awaitable<int> {
        co_return co_await enter(recorder, [](Recorder& r) { return r.work("b", 10ms); });
    });
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "a start", "b start" }));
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
