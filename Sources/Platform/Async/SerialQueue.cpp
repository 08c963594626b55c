#include "Platform/Async/SerialQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

namespace orvek::platform {

namespace {

// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<const SerialQueue::State*> runningQueues;

class RunningScope {
public:
    explicit RunningScope(const SerialQueue::State* state) { runningQueues.push_back(state); }
    ~RunningScope() { runningQueues.pop_back(); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
};

struct SyncWaiter {
    bool granted = false;
};

// A bounded number of blocks per drain pass, so that one busy queue does not hold a pool thread
// (or the test scheduler's loop) for ever.
constexpr int blocksPerPass = 64;

} // namespace

// `scheduled`: a drain pass is posted and has not started. `running`: some thread (a drain pass or
// a sync() caller) owns the queue and runs its blocks. Invariant: blocks pending => scheduled or
// running.
struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    struct Item {
        std::function<void()> block;
        SyncWaiter* waiter = nullptr;
    };

    State(std::string l, Executor b, std::shared_ptr<const Clock> c)
        : label(std::move(l))
        , base(std::move(b))
        , clock(std::move(c))
    {
    }

    void enqueue(std::function<void()> block)
    {
        std::lock_guard lock(mutex);
        items.push_back({ std::move(block), nullptr });
        scheduleLocked();
    }

    void scheduleLocked()
    {
        if (scheduled || running || items.empty())
            return;
        scheduled = true;
        asio::post(base, [self = shared_from_this()] { self->drain(); });
    }

    enum class Next { block, reachedSelf, handedOver, empty };

    // For the thread that owns the queue: takes the next block, or stops at the caller's own sync
    // item, or hands ownership to the sync() caller whose item comes first.
    Next takeNextLocked(std::function<void()>& block, SyncWaiter* self)
    {
        if (items.empty())
            return Next::empty;
        Item item = std::move(items.front());
        items.pop_front();
        if (item.waiter == self && self)
            return Next::reachedSelf;
        if (item.waiter) {
            item.waiter->granted = true;
            handedOver.notify_all();
            return Next::handedOver;
        }
        block = std::move(item.block);
        return Next::block;
    }

    // Runs a queued block with the queue's lock released; its captures are dropped before the lock
    // is taken again. Blocks queued with async() must not throw: like a dispatch queue, the process
    // ends when one does (the queue could not go on in order otherwise).
    void runUnlocked(std::unique_lock<std::mutex>& lock, std::function<void()>& block) noexcept
    {
        lock.unlock();
        {
            RunningScope scope(this);
            block();
        }
        block = nullptr;
        lock.lock();
    }

    void drain()
    {
        std::unique_lock lock(mutex);
        scheduled = false;
        if (running)
            return;
        running = true;
        for (int n = 0; n < blocksPerPass; ++n) {
            std::function<void()> block;
            switch (takeNextLocked(block, nullptr)) {
            case Next::block:
                break;
            case Next::handedOver:
                return;
            case Next::empty:
            case Next::reachedSelf:
                running = false;
                return;
            }
            runUnlocked(lock, block);
        }
        releaseLocked();
    }

    // The owner lets go of the queue: a waiting sync() caller may take it, and a drain pass runs
    // what is left. Waiters are woken only when there are some, so the uncontended path stays a
    // plain lock and unlock.
    void releaseLocked()
    {
        running = false;
        if (waitingSyncs > 0)
            handedOver.notify_all();
        scheduleLocked();
    }

    // Runs the queue on the calling thread up to the caller's own sync item: runs the blocks
    // queued before it, or stops where it hands the queue to an earlier sync() caller.
    void runUntilOwnTurnLocked(std::unique_lock<std::mutex>& lock, SyncWaiter& waiter)
    {
        running = true;
        for (;;) {
            std::function<void()> earlier;
            switch (takeNextLocked(earlier, &waiter)) {
            case Next::block:
                runUnlocked(lock, earlier);
                break;
            case Next::reachedSelf:
                waiter.granted = true;
                return;
            case Next::handedOver:
            case Next::empty: // cannot happen: our own item is still queued
                return;
            }
        }
    }

    void sync(const std::function<void()>& block)
    {
        SyncWaiter waiter;
        std::unique_lock lock(mutex);
        items.push_back({ nullptr, &waiter });
        // Whenever nobody runs the queue, this thread takes it: at once when it is idle, and again
        // when its owner lets go before our turn came. Waiting for the drain pass the owner posts
        // would deadlock when the base executor's only thread is this one (a main-loop queue
        // waited on from the main loop, a one-thread pool calling sync()).
        while (!waiter.granted) {
            if (!running) {
                runUntilOwnTurnLocked(lock, waiter);
                continue;
            }
            ++waitingSyncs;
            handedOver.wait(lock);
            --waitingSyncs;
        }
        lock.unlock();
        struct Release {
            State* state;
            ~Release()
            {
                std::lock_guard lock(state->mutex);
                state->releaseLocked();
            }
        } release { this };
        RunningScope scope(this);
        block();
    }

    const std::string label;
    const Executor base;
    const std::shared_ptr<const Clock> clock;

    std::mutex mutex;
    std::condition_variable handedOver;
    std::deque<Item> items;
    bool scheduled = false;
    bool running = false;
    std::size_t waitingSyncs = 0; // sync() callers waiting while another thread owns the queue
};

SerialQueue::SerialQueue(std::string label)
    : SerialQueue(std::move(label), workerExecutor())
{
}

SerialQueue::SerialQueue(std::string label, const Executor& base, std::shared_ptr<const Clock> clock)
    : m_state(std::make_shared<State>(std::move(label), base, std::move(clock)))
{
}

SerialQueue::~SerialQueue() = default;

const std::string& SerialQueue::label() const
{
    return m_state->label;
}

bool SerialQueue::isCurrent() const
{
    return std::find(runningQueues.begin(), runningQueues.end(), m_state.get()) != runningQueues.end();
}

std::size_t SerialQueue::waitingSyncCallers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->waitingSyncs;
}

void SerialQueue::async(std::function<void()> block) const
{
    m_state->enqueue(std::move(block));
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) const
{
    // The pending wait keeps the queue's state alive, as a dispatch queue is kept by its blocks.
    auto deadline = m_state->clock->now(ClockKind::uptime) + delay;
    m_state->clock->wake(ClockKind::uptime, deadline, [state = m_state, block = std::move(block)]() mutable {
        state->enqueue(std::move(block));
    });
}

const Executor& SerialQueue::baseExecutor() const
{
    return m_state->base;
}

void SerialQueue::enqueue(const std::shared_ptr<State>& state, std::function<void()> block)
{
    state->enqueue(std::move(block));
}

void SerialQueue::sync(const std::function<void()>& block) const
{
    if (isCurrent()) {
        block();
        return;
    }
    m_state->sync(block);
}

} // namespace orvek::platform
