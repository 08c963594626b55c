/*
 * Grants a lease by storing a fresh id, frees it when that id comes back, and lets borrowers poll
 * for their turn.
 */
#include "DictationCore/Speech/DictationExclusiveLeaseState.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"

namespace orvek {

std::optional<platform::UUID> DictationExclusiveLeaseState::claim()
{
    if (activeID)
        return std::nullopt;
    activeID = platform::UUID::generate();
    return activeID;
}

bool DictationExclusiveLeaseState::release(const platform::UUID& id)
{
    // With no lease held, the empty optional differs from every id, so this returns false too.
    if (activeID != id)
        return false;
    activeID.reset();
    return true;
}

platform::Awaitable<platform::UUID> claimExclusiveLease(DictationExclusiveLeaseState* state,
    std::shared_ptr<const platform::Clock> clock, std::chrono::nanoseconds limit, std::function<std::exception_ptr()> timedOut)
{
    const auto started = clock->now(platform::ClockKind::continuous);
    while (true) {
        if (state->isClaimed()) {
            platform::checkCancellation();
            // The limit is tested only while the lease is held: one found free after the limit is
            // still claimed.
            if (clock->now(platform::ClockKind::continuous) - started >= limit)
                std::rethrow_exception(timedOut());
            co_await platform::sleep(clock, platform::ClockKind::uptime, leasePollInterval);
            continue;
        }
        // No wait lies between this check and claim(), so no other call on the actor can take the
        // lease in between.
        platform::checkCancellation();
        if (auto id = state->claim())
            co_return *id;
    }
}

} // namespace orvek
