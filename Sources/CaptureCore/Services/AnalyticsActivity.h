#pragma once

// The once-a-minute limiter of activity events: an activity may be recorded once per minute of
// the wall clock (minutes counted since 1970-01-01 00:00 UTC). Any other minute, earlier ones
// included, may record again. A value owned and mutated by one caller.

#include "Platform/Time/Date.h"

#include <cstdint>
#include <optional>

namespace orvek {

struct AnalyticsActivity {
    std::optional<std::int64_t> lastMinute;

    // Whether an activity event may be recorded at `date`; remembers its minute when it may.
    [[nodiscard]] bool shouldRecord(platform::Date date);
};

} // namespace orvek
