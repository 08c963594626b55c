#pragma once

// Runs a coroutine of the product that never waits on anything outside itself to its end, on an
// io_context of its own, for the benchmark programs that call the speech engines directly.

#include "Platform/Async/Asio.h"
#include "Platform/Async/Forward.h"

#include <exception>
#include <optional>
#include <utility>

namespace orvek::bench {

template <typename T> T run(platform::Awaitable<T> work)
{
    asio::io_context context;
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(context.get_executor(), std::move(work), [&](std::exception_ptr error, T result) {
        failure = error;
        if (!error)
            value.emplace(std::move(result));
    });
    context.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void run(platform::Awaitable<void> work)
{
    asio::io_context context;
    std::exception_ptr failure;
    asio::co_spawn(context.get_executor(), std::move(work), [&](std::exception_ptr error) { failure = error; });
    context.run();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvek::bench
