#pragma once

// Movie time in units of 1/600 s, the time base of every video track the area writes.
//
// Seconds become units by rounding to the nearest unit (halves away from zero). A frame's duration
// is always the difference of its two rounded boundaries, never a rounded length, so durations add
// up to the rounded end exactly and no drift builds up over a long recording.

#include <cmath>
#include <cstdint>

namespace orvek::platform {

struct MovieTime {
    static constexpr std::int64_t timescale = 600;

    // The nearest unit to `seconds`; the caller passes finite values.
    [[nodiscard]] static std::int64_t units(double seconds) { return std::llround(seconds * double(timescale)); }

    [[nodiscard]] static double seconds(std::int64_t units) { return double(units) / double(timescale); }

    // The length of [start, end) in units, from the rounded boundaries.
    [[nodiscard]] static std::int64_t duration(double start, double end) { return units(end) - units(start); }
};

} // namespace orvek::platform
