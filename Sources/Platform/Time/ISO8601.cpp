#include "Platform/Time/ISO8601.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace orvek::platform {

std::string iso8601String(Date date)
{
    using namespace std::chrono;
    // Rounded down, not toward zero: 0.5 s before 1970 is still 1969-12-31T23:59:59Z. A value
    // outside years 1 to 9999 is held at that range (a stored date may be damaged), and one that
    // is no number at all counts as 1970, so the conversion to an integer stays defined.
    constexpr double earliest = -62'135'596'800.0; // 0001-01-01T00:00:00Z
    constexpr double latest = 253'402'300'799.0; // 9999-12-31T23:59:59Z
    double since1970 = date.timeIntervalSince1970();
    if (std::isnan(since1970)) {
        since1970 = 0;
    }
    since1970 = std::clamp(std::floor(since1970), earliest, latest);
    const auto seconds = sys_seconds { std::chrono::seconds { static_cast<std::int64_t>(since1970) } };
    const auto day = floor<days>(seconds);
    const year_month_day calendar { day };
    const hh_mm_ss time { seconds - day };
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(calendar.year()),
        static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace orvek::platform
