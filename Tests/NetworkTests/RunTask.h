#pragma once

// Runs one coroutine to its end on a private io_context (the real HTTPS transfer thread resumes
// it there) and returns the finished task, whose result() gives the value or rethrows.

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Task.h"

#include <functional>

namespace orvek::testing {

template <typename T>
platform::Task<T> runTask(std::function<platform::Awaitable<T>()> work)
{
    asio::io_context context;
    auto task = platform::Task<T>::spawn(context.get_executor(), std::move(work));
    context.run();
    return task;
}

} // namespace orvek::testing
