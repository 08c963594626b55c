#pragma once

// A wake-up that a real-time thread can signal without locking or allocating, coalesced into one
// run of a handler on a SerialQueue (the counterpart of a dispatch data-add source).
//
//   WakeSource wake(drainQueue, [](std::uint64_t signals) { drainAvailablePackets(); });
//   wake.signal();        // audio thread: one atomic add, and one eventfd write when not yet pending
//
// Guarantees:
// - Every signal() is followed by at least one handler run that starts after it; signals that
//   arrive while a run is pending are merged into that run. The handler receives the sum of the
//   values signalled since the previous run (never 0), so it runs at most once per signal.
// - The handler runs on the queue, so it never runs twice at once nor beside other blocks of
//   that queue.
// - signal() is real-time safe: no lock, no allocation, no blocking; at most one write(2) to an
//   eventfd per handler run. It must not be called once the WakeSource is destroyed (the owner
//   stops its real-time producer first).
// - cancel() (or destruction) stops further runs; a run already started finishes.
// The eventfd is watched by the queue's base executor (the worker pool, or the TestScheduler,
// whose runUntilIdle() picks up signals from other threads).

#include <cstdint>
#include <functional>
#include <memory>

namespace orvek::platform {

class SerialQueue;

class WakeSource {
public:
    WakeSource(const SerialQueue& queue, std::function<void(std::uint64_t)> handler);
    ~WakeSource();
    WakeSource(const WakeSource&) = delete;
    WakeSource& operator=(const WakeSource&) = delete;

    void signal(std::uint64_t value = 1) noexcept;
    void cancel();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform
