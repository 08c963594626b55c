/*
 * Dates an event by another clock: its age is measured in uptime, then taken off that clock's
 * current reading.
 */
#include "Platform/Events/EventTapHub.h"

#include <algorithm>

namespace orvek::platform {

std::chrono::nanoseconds readingAtArrival(const Clock& clock, ClockKind kind, std::chrono::nanoseconds arrivedAt)
{
    // Uptime 100 and arrival 97 give an age of 3; arrival 105 gives 0.
    auto since = std::max(clock.now(ClockKind::uptime) - arrivedAt, std::chrono::nanoseconds::zero());
    return clock.now(kind) - since;
}

} // namespace orvek::platform
