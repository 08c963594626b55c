#include "CaptureCore/Frames/CaptureCadence.h"

#include <cmath>

namespace orvek {

std::chrono::duration<double> CaptureCadence::delay(std::chrono::duration<double> after)
{
    const double t = after.count();
    const double wait = std::floor(t) + 1 - t;
    // NaN fails the comparison too, so a non-number waits 0.
    return std::chrono::duration<double>(wait >= 0 ? wait : 0);
}

} // namespace orvek
