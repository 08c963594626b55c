#pragma once

// One pointer or stroke sample of a recording. Coded form: the keys "x", "y" and "time", all
// required. A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"

namespace orvek {

struct Point {
    double x = 0;
    double y = 0;
    double time = 0; // seconds from the start of the recording

    bool operator==(const Point&) const = default;
};

[[nodiscard]] Json toJSON(const Point& point);
void fromJSON(const Json& json, Point& point);

} // namespace orvek
