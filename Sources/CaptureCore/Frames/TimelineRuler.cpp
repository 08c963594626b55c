/*
 * Picks a step from the duration and zoom, then lays marks half a step apart, the even ones major.
 */
#include "CaptureCore/Frames/TimelineRuler.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvek {

namespace {

constexpr std::array<double, 12> niceSteps { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600 };
constexpr double hour = 3600;

} // namespace

std::vector<TimelineRuler::Mark> TimelineRuler::marks(double duration, double zoom)
{
    if (!std::isfinite(duration) || !(duration > 0) || !std::isfinite(zoom))
        return {};
    // For 600 s at zoom 2 this gives 10 divisions, a target and step of 60 s, and 21 marks 30 s
    // apart.
    double divisions = zoom < 8 ? 5 * std::max(zoom, 1.0) : 40;
    double target = duration / divisions;
    double step = std::max(std::ceil(target / hour) * hour, hour);
    // The last entry equals hour, so a target that gets here finds one and the dereference holds.
    if (target <= hour)
        step = *std::find_if(niceSteps.begin(), niceSteps.end(), [&](double nice) { return nice >= target; });

    // The step is at least the target, so the count stays at most 2 x 40.
    double half = step / 2;
    auto count = static_cast<long>(duration / half);
    std::vector<Mark> result;
    result.reserve(static_cast<std::size_t>(count) + 1);
    for (long j = 0; j <= count; ++j)
        result.push_back({ step * static_cast<double>(j) * 0.5, j % 2 == 0 });
    return result;
}

} // namespace orvek
