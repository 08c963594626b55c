#pragma once

// Makes the fatal end of a dictation session happen once, and lets a stop or teardown wait until
// a fatal teardown that is already running has finished.
//
// The first fatal path calls begin() and gets true: it owns the teardown and must call finish()
// when done. A later path gets false and leaves. waitIfNeeded() returns at once while idle;
// otherwise it suspends its caller until finish(), which resumes every waiter in arrival order.
//
// Executor: an actor; every member runs on its strand (callers use platform::enter()).

#include "Platform/Async/Actor.h"
#include "Platform/Async/Continuation.h"

#include <vector>

namespace orvek {

class DictationFatalTeardownLatch final : public platform::Actor {
public:
    platform::Awaitable<bool> begin();
    platform::Awaitable<void> waitIfNeeded();
    platform::Awaitable<void> finish();

    // Inspection. Actor only.
    [[nodiscard]] bool isInProgress() const { return m_isInProgress; }

private:
    bool m_isInProgress = false;
    std::vector<platform::Continuation<void>> m_waiters;
};

} // namespace orvek
