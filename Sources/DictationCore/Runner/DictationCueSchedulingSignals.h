#pragma once

// One-shot flags that the cue player's callbacks set from the player's own executor, outside the
// dictation runner's actor; each guards its flag with its own lock.
//
// - DictationCueSchedulingSignal: resolved once the start cue is scheduled or has failed. It serves
//   one waiter (the start sequence that made it); resolving twice is harmless, and resolving
//   before anyone waits makes the later wait() return without suspending.
// - DictationCueSchedulingAcceptance: the cue player accepted a cue's scheduling. Never reset.
// - DictationFinalCueHALWriteBarrier: the end cue's scheduling was accepted, so no restore may
//   write to the output hardware until the end cue call has returned (which clears it again).
//
// Every member may be called from any thread. A waiter is resumed only after the lock is released
// (and then on its own executor, never inside resolve()).

#include "Platform/Async/Continuation.h"

#include <mutex>
#include <optional>

namespace orvek {

class DictationCueSchedulingSignal {
public:
    platform::Awaitable<void> wait();
    void resolve();

private:
    std::mutex m_lock;
    bool m_isResolved = false;
    std::optional<platform::Continuation<void>> m_waiter;
};

class DictationCueSchedulingAcceptance {
public:
    void markAccepted();
    [[nodiscard]] bool isAccepted() const;

private:
    mutable std::mutex m_lock;
    bool m_accepted = false;
};

class DictationFinalCueHALWriteBarrier {
public:
    void setSchedulingWasAccepted(bool accepted);
    [[nodiscard]] bool schedulingWasAccepted() const;

private:
    mutable std::mutex m_lock;
    bool m_schedulingWasAccepted = false;
};

} // namespace orvek
