// The asynchronous runtime's hot paths beside bare Asio doing the same hops, all on one
// single-threaded io_context so that only the runtime's own work is measured:
//   - an actor hop (enter() onto an actor's strand and back) beside co_spawn onto a strand;
//   - AsyncStream::next() with a value already buffered beside one bare post;
//   - a stream round trip (the consumer parks, a posted producer yields) beside two posts.
// Targets: actor hop <= 1.5 x co_spawn onto the strand, buffered next <= 1.5 x one post.
//
//   RuntimeBench [--smoke]

#include "BenchSupport.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"

#include <cstring>

using namespace orvek::platform;
using orvek::bench::fastestOnThisThread;

namespace {

class Counter : public Actor {
public:
    explicit Counter(const Executor& base)
        : Actor(base)
    {
    }
    Awaitable<int> increment() { co_return ++m_count; }

private:
    int m_count = 0;
};

// Runs `body` as a coroutine on a fresh io_context until it is done, on this thread; the processor
// time of the whole run.
template <typename Body> double run(int repeats, Body body)
{
    return fastestOnThisThread(repeats, [&] {
        asio::io_context context;
        asio::co_spawn(context, body(context.get_executor()), asio::detached);
        context.run();
    });
}

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int count = smoke ? 1000 : 200000;
    const int repeats = smoke ? 1 : 5;
    orvek::bench::Report report;

    double post = run(repeats, [&](Executor executor) -> Awaitable<void> {
        for (int index = 0; index < count; ++index)
            co_await asio::post(executor, asio::use_awaitable);
    });
    double spawn = run(repeats, [&](Executor executor) -> Awaitable<void> {
        Executor strand = makeStrand(executor);
        for (int index = 0; index < count; ++index)
            co_await asio::co_spawn(strand, []() -> Awaitable<int> { co_return 1; }(), asio::use_awaitable);
    });
    double hop = run(repeats, [&](Executor executor) -> Awaitable<void> {
        Counter counter(executor);
        for (int index = 0; index < count; ++index)
            co_await enter(counter, counter.increment());
    });
    double buffered = run(repeats, [&](Executor) -> Awaitable<void> {
        auto [stream, continuation] = AsyncStream<int>::makeStream();
        for (int index = 0; index < count; ++index)
            continuation.yield(index);
        for (int index = 0; index < count; ++index)
            co_await stream.next();
    });
    double roundTrip = run(repeats, [&](Executor executor) -> Awaitable<void> {
        auto [stream, continuation] = AsyncStream<int>::makeStream();
        for (int index = 0; index < count; ++index) {
            asio::post(executor, [continuation = continuation, index] { continuation.yield(index); });
            co_await stream.next();
        }
    });

    std::printf("%d operations each\n", count);
    report.ratio("actor hop vs co_spawn onto a strand", hop, spawn, 1.5);
    report.ratio("buffered next vs one post", buffered, post, 1.5);
    std::printf("%-44s %10.3f ms  vs %10.3f ms  ratio %6.2f  (no target)\n", "stream round trip vs two posts",
        roundTrip, 2 * post, roundTrip / (2 * post));
    std::printf("%-44s %10.3f ms  vs %10.3f ms  ratio %6.2f  (no target)\n", "actor hop vs one post", hop, post,
        hop / post);
    return report.finish();
}
