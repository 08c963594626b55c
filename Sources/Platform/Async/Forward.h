#pragma once

// Names of the asynchronous runtime, without Asio.
//
// Headers that only declare asynchronous members (an actor's `Awaitable<void> start();`) or hold
// runtime objects by pointer include this file; the source files that define coroutines or spawn
// work include the full headers (Task.h, Actor.h, AsyncStream.h ...), which bring in Asio through
// Platform/Async/Asio.h. Keeping Asio out of most headers keeps the build fast.
// The templates (Task.h, AsyncStream.h, Continuation.h, Enter.h) need Asio's coroutine types in
// their headers; a header that keeps a Task or a stream as a member either includes them (about
// 0.4 s per file; put Platform/Async/Asio.h in the library's precompiled header) or holds the
// member through a std::unique_ptr to a type declared here.
//
// Compiler pitfall (GCC 12, the compiler of Debian 12): in a coroutine, a temporary of aggregate
// type (a struct without constructors such as a value record, or a lambda with captures) created
// in a statement that contains co_await is destroyed twice. A record or an owning lambda written
// inline in `co_await store.save(Session{...})` or `co_await withContinuation([state] {...})`
// corrupts memory. Build such values in a statement of their own and pass the named variable:
//     auto session = Session { ... };
//     co_await store.save(session);
// Temporaries of classes with constructors (std::string, std::function, shared_ptr) are safe.
//
// Lifetimes: a coroutine takes its parameters by value (a reference parameter dangles once the
// caller moves on). A lambda coroutine reads its captures through the closure object, so never
// call one as a temporary (`[x]() -> Awaitable<void> {...}()`): hand the lambda itself to
// Task::spawn(), which keeps it alive until the work ends.

namespace asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
} // namespace asio

namespace orvek::platform {

// Where work runs: the main loop, an actor's strand, a worker pool, or (in tests) the test
// scheduler. A type-erased Asio executor; cheap to copy.
using Executor = asio::any_io_executor;

// The result of an asynchronous function: a coroutine that runs when awaited with co_await.
template <typename T>
using Awaitable = asio::awaitable<T, asio::any_io_executor>;

class Actor;
class CancellationError;
class MainLoop;
class SerialQueue;
class TestScheduler;
class Timer;
class WakeSource;
class WorkerPool;
template <typename T>
class AsyncStream;
template <typename T>
class Continuation;
template <typename T>
class Task;

} // namespace orvek::platform
