/*
 * Plays keyframed values in a loop. toggle and drag hand keyframes to interpolate, which reduces
 * the time to a share of the period, finds the pair around it and blends the two values by the
 * result of ease. No state is kept, so equal times give equal frames.
 */
#include "CaptureCore/Permissions/PermissionAnimation.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace orvek {

namespace {

struct Keyframe {
    double progress;
    double value;
};

double bezier(double s, double first, double second)
{
    double rest = 1 - s;
    return 3 * s * rest * rest * first + 3 * s * s * rest * second + s * s * s;
}

// The eased share of the way, u in 0...1, along the curve with control points (0.2, 0.8) and
// (0.2, 1.0): the curve's parameter is found by bisection on its x, then its y is the answer.
double ease(double u)
{
    double lo = 0;
    double hi = 1;
    // Bisection works because x rises with the parameter for these control points; 24 halvings
    // leave a span of about 0.00000006.
    for (int step = 0; step < 24; ++step) {
        double mid = (lo + hi) / 2;
        if (bezier(mid, 0.2, 0.2) < u)
            lo = mid;
        else
            hi = mid;
    }
    return bezier((lo + hi) / 2, 0.8, 1.0);
}

double interpolate(double time, double duration, std::span<const Keyframe> points)
{
    double clamped = std::isnan(time) ? 0 : std::max(time, 0.0);
    double p = std::fmod(clamped, duration) / duration;
    for (std::size_t index = 0; index + 1 < points.size(); ++index) {
        const auto& a = points[index];
        const auto& b = points[index + 1];
        if (a.progress <= p && p <= b.progress) {
            double u = (p - a.progress) / (b.progress - a.progress);
            return a.value + (b.value - a.value) * ease(u);
        }
    }
    // A positive infinite time ends here: fmod yields NaN, which lies in no pair.
    return points.back().value;
}

// Shared by the three drag values so they stay in step; it rises from 0 to 1, which lets
// interpolate find a pair for each progress.
constexpr double dragProgress[] { 0, 0.1, 0.16, 0.64, 0.78, 0.88, 1.0 };

double dragCurve(double time, const double (&values)[7])
{
    Keyframe points[7];
    for (std::size_t index = 0; index < 7; ++index)
        points[index] = { dragProgress[index], values[index] };
    return interpolate(time, 2.8, points);
}

} // namespace

double PermissionAnimation::toggle(double time)
{
    static constexpr Keyframe points[] { { 0, 0 }, { 0.22, 0 }, { 0.42, 1 }, { 0.78, 1 }, { 1.0, 0 } };
    return interpolate(time, 2.4, points);
}

PermissionAnimation::DragFrame PermissionAnimation::drag(double time)
{
    // The item travels between 0.448 s and 1.792 s, while fully opaque, and jumps back to 0 at the
    // loop, when it is invisible.
    static constexpr double opacity[] { 0, 0, 1, 1, 1, 0, 0 };
    static constexpr double travel[] { 0, 0, 0, 220, 220, 220, 220 };
    static constexpr double scale[] { 1, 1, 1.01, 1, 1, 0.99, 0.99 };
    return { dragCurve(time, opacity), dragCurve(time, travel), dragCurve(time, scale) };
}

} // namespace orvek
