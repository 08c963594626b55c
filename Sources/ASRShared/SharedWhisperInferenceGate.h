#pragma once

// The one lock around every Whisper engine computation of the process: model loads, state
// creation, decodes and frees of every recogniser take turns through it.
//
// withExclusiveAccess(body) holds the process-wide, non-recursive mutex while the synchronous
// body runs and releases it also when the body throws. The body must never take the gate again
// and must not suspend: no co_await happens inside it, so no coroutine ever sleeps holding the
// lock. A caller waits as long as the current holder computes (no time limit). Any thread.

#include <mutex>
#include <utility>

namespace orvek::SharedWhisperInferenceGate {

// The gate's mutex, made on first use and never destroyed.
[[nodiscard]] std::mutex& lock();

template <typename Body>
decltype(auto) withExclusiveAccess(Body&& body)
{
    std::lock_guard guard(lock());
    return std::forward<Body>(body)();
}

} // namespace orvek::SharedWhisperInferenceGate
