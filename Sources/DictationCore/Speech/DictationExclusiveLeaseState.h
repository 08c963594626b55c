#pragma once

// Single-holder lease bookkeeping of the service caches: at most one lease is held at a time,
// identified by a random UUID.
//
// claim() gives a new id when no lease is held (nothing otherwise); release(id) frees the lease
// only for the id that holds it, so a stale or repeated release changes nothing. A plain value,
// owned by one cache actor and used on its strand.
//
// claimExclusiveLease() is the borrowers' wait: poll every leasePollInterval (monotonic clock)
// until no lease is held, then claim one in the same turn of the actor, so two borrowers never
// both succeed. Waiting borrowers are not queued. A cancelled borrower stops at once with
// CancellationError; one that has waited leaseWaitLimit (continuous clock) stops with the error
// `timedOut` gives: a lease that is never given back must not block every later borrower for ever.

#include "Platform/Async/Forward.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvek {

struct DictationExclusiveLeaseState {
    std::optional<platform::UUID> activeID;

    [[nodiscard]] std::optional<platform::UUID> claim();
    bool release(const platform::UUID& id);
    [[nodiscard]] bool isClaimed() const { return activeID.has_value(); }
};

inline constexpr std::chrono::milliseconds leasePollInterval { 10 };

// Runs on the actor that owns `state`, which must outlive the wait. `timedOut` is called once, on
// the actor, when the limit has passed; it logs and returns the error to throw.
platform::Awaitable<platform::UUID> claimExclusiveLease(DictationExclusiveLeaseState* state,
    std::shared_ptr<const platform::Clock> clock, std::chrono::nanoseconds limit, std::function<std::exception_ptr()> timedOut);

} // namespace orvek
