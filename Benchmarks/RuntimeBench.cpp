// The asynchronous runtime's hot paths beside bare Asio doing the same hops, all on one
// single-threaded io_context so that only the runtime's own work is measured:
//   - an actor hop (enter() onto an actor's strand and back) beside co_spawn onto a strand;
//   - AsyncStream::next() with a value already buffered beside one bare post;
//   - a stream round trip (the consumer parks, a posted producer yields) beside two posts.
// Targets: actor hop <= 1.5 x co_spawn onto the strand, buffered next <= 1.5 x one post. The five
// runs are measured in rounds, one of each in turn; each ratio is the median of the per-round
// ratios, printed with its spread.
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
using orvek::bench::Side;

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

// Runs `body` as a coroutine on a fresh io_context until it is done, on this thread.
template <typename Body> Side run(Body body)
{
    return Side { [body] {
        asio::io_context context;
        asio::co_spawn(context, body(context.get_executor()), asio::detached);
        context.run();
    } };
}

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int count = smoke ? 1000 : 50000;
    const int rounds = smoke ? 5 : 25;
    orvek::bench::Report report;

    Side post = run([count](Executor executor) -> Awaitable<void> {
        for (int index = 0; index < count; ++index)
            co_await asio::post(executor, asio::use_awaitable);
    });
    Side spawn = run([count](Executor executor) -> Awaitable<void> {
        Executor strand = makeStrand(executor);
        for (int index = 0; index < count; ++index)
            co_await asio::co_spawn(strand, []() -> Awaitable<int> { co_return 1; }(), asio::use_awaitable);
    });
    Side hop = run([count](Executor executor) -> Awaitable<void> {
        Counter counter(executor);
        for (int index = 0; index < count; ++index)
            co_await enter(counter, counter.increment());
    });
    Side buffered = run([count](Executor) -> Awaitable<void> {
        auto [stream, continuation] = AsyncStream<int>::makeStream();
        for (int index = 0; index < count; ++index)
            continuation.yield(index);
        for (int index = 0; index < count; ++index)
            co_await stream.next();
    });
    Side roundTrip = run([count](Executor executor) -> Awaitable<void> {
        auto [stream, continuation] = AsyncStream<int>::makeStream();
        for (int index = 0; index < count; ++index) {
            asio::post(executor, [continuation = continuation, index] { continuation.yield(index); });
            co_await stream.next();
        }
    });

    // Processor time of this thread: every run is done on it.
    auto times = orvek::bench::interleaved(rounds, orvek::bench::Clock::thread, { post, spawn, hop, buffered, roundTrip });
    orvek::bench::Times twoPosts;
    for (double time : times[0])
        twoPosts.push_back(2 * time);
    std::printf("%d operations each, %d rounds; ratio: median of the per-round ratios (lowest-highest median of five "
                "blocks of rounds)\n",
        count, rounds);
    report.ratio("actor hop vs co_spawn onto a strand", times[2], times[1], 1.5);
    report.ratio("buffered next vs one post", times[3], times[0], 1.5);
    report.ratio("stream round trip vs two posts", times[4], twoPosts, -1);
    report.ratio("actor hop vs one post", times[2], times[0], -1);
    return report.finish();
}
