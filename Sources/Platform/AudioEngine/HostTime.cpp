/*
 * Turns clock readings and seconds into nanosecond host times and back, clamping where unsigned
 * subtraction would wrap or a cast would not fit.
 */
#include "Platform/AudioEngine/HostTime.h"

#include "Platform/Time/Clock.h"

#include <cmath>

namespace orvek::platform {

namespace {
constexpr double ticksPerSecond = 1e9;
}

std::uint64_t currentHostTime(const Clock& clock) noexcept
{
    const auto ticks = clock.now(ClockKind::uptime).count();
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

double secondsForHostTime(std::uint64_t hostTime) noexcept
{
    return static_cast<double>(hostTime) / ticksPerSecond;
}

std::uint64_t hostTimeForSeconds(double seconds) noexcept
{
    // The negated test also catches NaN, for which every comparison is false.
    if (!(seconds > 0))
        return 0;
    const double ticks = std::round(seconds * ticksPerSecond);
    // 2^64 is exactly representable; anything at or above it does not fit.
    if (ticks >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(ticks);
}

std::uint64_t capturedFragmentHostTime(std::uint64_t now, std::uint64_t latency, std::uint64_t earliest) noexcept
{
    // With now 100, latency 30 and earliest 80 the estimate is 70, so 80 is returned.
    const std::uint64_t estimate = now > latency ? now - latency : 0;
    return estimate > earliest ? estimate : earliest;
}

} // namespace orvek::platform
