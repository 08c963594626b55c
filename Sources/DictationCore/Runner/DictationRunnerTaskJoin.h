#pragma once

// How the runner's stop and teardown join the tasks they cancelled or let finish.

#include "Platform/Async/Task.h"

#include <optional>

namespace orvek {

// Waits for `task` to end, when there is one; its value or error does not matter.
template <typename T>
platform::Awaitable<void> awaitTaskEnd(std::optional<platform::Task<T>> task)
{
    if (!task)
        co_return;
    try {
        co_await task->value();
    } catch (...) {
    }
}

} // namespace orvek
