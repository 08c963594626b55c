#pragma once

// A point in time as Foundation counts it: seconds since 2001-01-01 00:00:00 UTC, as a double.
// Value type; safe to copy and compare from any thread.

#include <compare>

namespace orvek::platform {

struct Date {
    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double intervalBetween1970AndReferenceDate = 978307200.0;

    double timeIntervalSinceReferenceDate = 0;

    static constexpr Date fromTimeIntervalSince1970(double seconds)
    {
        return Date { seconds - intervalBetween1970AndReferenceDate };
    }
    constexpr double timeIntervalSince1970() const
    {
        return timeIntervalSinceReferenceDate + intervalBetween1970AndReferenceDate;
    }
    constexpr double timeIntervalSince(Date other) const
    {
        return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
    }
    constexpr Date addingTimeInterval(double seconds) const
    {
        return Date { timeIntervalSinceReferenceDate + seconds };
    }

    constexpr auto operator<=>(const Date&) const = default;
};

} // namespace orvek::platform
