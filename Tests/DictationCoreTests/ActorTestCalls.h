#pragma once

// Runs work on an actor to its end under the test scheduler, for tests that drive an actor from
// the outside: a member entered from the main executor (as a caller would), or a synchronous body
// on the actor's own executor (to reach its private state). Both run the scheduler until idle and
// rethrow what the work threw.

#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"

#include <memory>
#include <type_traits>

namespace orvek::testing {

// Enters `actor` with `member` (a callable that takes the actor and returns its awaitable) and
// returns the member's value.
template <typename T, typename Actor, typename Member>
T runActorMember(platform::TestScheduler& scheduler, std::shared_ptr<Actor> actor, Member member)
{
    auto task = platform::Task<T>::spawn(platform::mainExecutor(), [actor, member]() -> platform::Awaitable<T> {
        if constexpr (std::is_void_v<T>)
            co_await platform::enter(actor, member);
        else
            co_return co_await platform::enter(actor, member);
    });
    scheduler.runUntilIdle();
    return task.result();
}

// Runs `body` (a callable that takes the actor) on the actor's executor.
template <typename Actor, typename Body>
void runOnActor(platform::TestScheduler& scheduler, std::shared_ptr<Actor> actor, Body body)
{
    auto task = platform::Task<void>::spawn(actor->executor(), [actor, body]() -> platform::Awaitable<void> {
        body(*actor);
        co_return;
    });
    scheduler.runUntilIdle();
    task.result();
}

} // namespace orvek::testing
