#pragma once

// Runs work on an actor to its end under the test scheduler, for tests that drive an actor from
// the outside: a member entered from the main executor (as a caller would), or a synchronous body
// on the actor's own executor (to reach its private state). Both run the scheduler until idle and
// rethrow what the work threw.

#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace orvek::testing {

// The work of the calls below with its type erased, so each is compiled once per value type
// rather than once per call site.
template <typename T>
T runEnteringWork(platform::TestScheduler& scheduler, std::function<platform::Awaitable<T>()> work)
{
    auto task = platform::Task<T>::spawn(platform::mainExecutor(), std::move(work));
    scheduler.runUntilIdle();
    return task.result();
}

inline void runOnExecutor(
    platform::TestScheduler& scheduler, const platform::Executor& executor, std::function<void()> body)
{
    auto task = platform::Task<void>::spawn(executor, [body = std::move(body)]() -> platform::Awaitable<void> {
        body();
        co_return;
    });
    scheduler.runUntilIdle();
    task.result();
}

// Enters `actor` with `member` (a callable that takes the actor and returns its awaitable) and
// returns the member's value.
template <typename T, typename Actor, typename Member>
T runActorMember(platform::TestScheduler& scheduler, std::shared_ptr<Actor> actor, Member member)
{
    return runEnteringWork<T>(scheduler, [actor, member]() { return platform::enter(actor, member); });
}

// Runs `body` (a callable that takes the actor) on the actor's executor.
template <typename Actor, typename Body>
void runOnActor(platform::TestScheduler& scheduler, std::shared_ptr<Actor> actor, Body body)
{
    runOnExecutor(scheduler, actor->executor(), [actor, body] { body(*actor); });
}

} // namespace orvek::testing
