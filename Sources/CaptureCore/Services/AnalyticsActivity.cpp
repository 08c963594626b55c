/*
 * Floors a date to its minute, 119 s giving 1, and refuses it when that minute was the last
 * accepted.
 */
#include "CaptureCore/Services/AnalyticsActivity.h"

#include <cmath>

namespace orvek {

bool AnalyticsActivity::shouldRecord(platform::Date date)
{
    auto minute = static_cast<std::int64_t>(std::floor(date.timeIntervalSince1970() / 60.0));
    if (lastMinute && *lastMinute == minute) {
        return false;
    }
    lastMinute = minute;
    return true;
}

} // namespace orvek
