/*
 * Collects pointer samples into a recent path and reports that path once it looks like a
 * deliberate gesture, either two loops or repeated horizontal strokes. Samples hold positions as
 * fractions of the display, and the tests scale them by width and height so that thresholds are in
 * points. Each accepted sample may trigger the shape tests on windows ending at it; the tests read
 * only their arguments, while the path, display and time of the last gesture persist between
 * calls. Samples should arrive in time order, since a step backwards starts over.
 */
#include "CaptureCore/Frames/PointerGestureTracker.h"

#include "CaptureCore/Frames/GestureHighlight.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvek {

namespace {

constexpr double maximumGap = 0.45; // seconds between samples before the path starts over
constexpr double window = 4.2; // seconds of path kept
constexpr double minimumStep = 1; // points between kept samples
constexpr double rearm = 2; // seconds after a gesture before the next one
constexpr std::size_t minimumSamples = 12;
constexpr std::size_t windowStep = 3;
// Seconds a window must span from its first to its last sample before its shape is tested.
constexpr double minimumDuration = 0.5;

constexpr double piRadians = std::numbers::pi;

// The extents of a path in display points.
struct PathExtents {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;

    double horizontal() const { return maxX - minX; }
    double vertical() const { return maxY - minY; }
    double centreX() const { return (minX + maxX) / 2; }
    double centreY() const { return (minY + maxY) / 2; }
};

// Needs at least one point, because the extents start from the front one; both callers return
// early on an empty span.
PathExtents extentsOf(std::span<const Point> points, double width, double height)
{
    PathExtents extents { width * points.front().x, width * points.front().x, height * points.front().y,
        height * points.front().y };
    for (const Point& point : points) {
        extents.minX = std::min(extents.minX, width * point.x);
        extents.maxX = std::max(extents.maxX, width * point.x);
        extents.minY = std::min(extents.minY, height * point.y);
        extents.maxY = std::max(extents.maxY, height * point.y);
    }
    return extents;
}

// An angle difference brought into -piRadians...pi.
double wrapped(double step)
{
    // One correction is enough because both inputs come from atan2 and differ by at most a full
    // turn. Going from 170 to -170 degrees gives -340, which becomes +20, the short way round.
    if (step > piRadians)
        step -= 2 * piRadians;
    if (step < -piRadians)
        step += 2 * piRadians;
    return step;
}

bool isFraction(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

} // namespace

// Replacing the whole object also drops the display and the time of the last gesture, which
// clearing the path alone would keep.
void PointerGestureTracker::reset()
{
    *this = PointerGestureTracker();
}

std::optional<std::vector<Point>> PointerGestureTracker::append(
    const Point& point, std::uint32_t newDisplayID, double width, double height)
{
    // Written as !(width > 0) so that the test reads as a requirement. Bad input drops the path
    // but keeps lastCapture, so the pause after a gesture still runs.
    if (!std::isfinite(width) || !(width > 0) || !std::isfinite(height) || !(height > 0) || !isFraction(point.x)
        || !isFraction(point.y) || !std::isfinite(point.time)) {
        points.clear();
        return std::nullopt;
    }
    if (displayID != newDisplayID) {
        points.clear();
        displayID = newDisplayID;
    }
    if (!points.empty()) {
        const double lastTime = points.back().time;
        if (point.time < lastTime) {
            points.clear();
            // The old gesture time may lie ahead of the restarted clock and would hold back new
            // gestures; with minus infinity the elapsed time is infinite and the pause is over.
            lastCapture = -std::numeric_limits<double>::infinity();
        } else if (point.time - lastTime > maximumGap) {
            points.clear();
        } else {
            std::erase_if(points, [&](const Point& old) { return point.time - old.time > window; });
        }
    }
    if (!points.empty()) {
        const Point& last = points.back();
        // A dropped sample does not refresh the last kept time, so a pointer resting for longer
        // than maximumGap starts a new path when its next sample arrives.
        if (std::hypot(width * (point.x - last.x), height * (point.y - last.y)) < minimumStep)
            return std::nullopt;
    }
    points.push_back(point);

    // The sample is stored before this check, so a path begun during the pause can still complete
    // once the pause ends.
    if (point.time - lastCapture < rearm || points.size() < minimumSamples)
        return std::nullopt;

    // Windows end at the newest sample and grow by three samples from the shortest (12) to the
    // whole path; loops are looked for first.
    const std::size_t firstStart = (points.size() - minimumSamples) / windowStep * windowStep;
    for (auto test : { &PointerGestureTracker::twoLoops, &PointerGestureTracker::horizontalPasses }) {
        // With 20 samples the starts are 6, 3 and 0, giving windows of 14, 17 and 20. Starts are
        // multiples of windowStep, so the loop reaches 0 exactly and must break there before the
        // unsigned value wraps.
        for (std::size_t start = firstStart;; start -= windowStep) {
            std::span<const Point> candidate(points.begin() + std::ptrdiff_t(start), points.end());
            if (candidate.back().time - candidate.front().time >= minimumDuration && test(candidate, width, height)) {
                // The copy must come before the clear, because candidate only views the stored
                // points.
                std::vector<Point> gesture(candidate.begin(), candidate.end());
                lastCapture = point.time;
                points.clear();
                return gesture;
            }
            if (start == 0)
                break;
        }
    }
    return std::nullopt;
}

bool PointerGestureTracker::horizontalPasses(std::span<const Point> points, double width, double height)
{
    if (points.empty())
        return false;
    const PathExtents extents = extentsOf(points, width, height);
    const double horizontal = extents.horizontal();
    const double vertical = extents.vertical();
    if (horizontal < 50)
        return false;
    // The permitted height grows with the width within limits: 18 points for a width of 50, 22 for
    // 100 and 72 for 400.
    if (vertical > std::clamp(0.22 * horizontal, 18.0, 72.0))
        return false;

    double travel = 0;
    double length = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double dx = width * (points[i].x - points[i - 1].x);
        const double dy = height * (points[i].y - points[i - 1].y);
        travel += std::abs(dx);
        length += std::hypot(dx, dy);
    }
    // At least 80 % of the distance drawn must be sideways. The floor of 1 avoids dividing by
    // zero.
    if (travel / std::max(length, 1.0) < 0.8)
        return false;

    enum class Side { none, low, high };
    // A pass runs between the outer 18 % bands: for a path from 0 to 100 points, from 18 or below
    // to 82 or above, or back. Turning round in the middle adds no pass.
    const double lowEdge = extents.minX + 0.18 * horizontal;
    const double highEdge = extents.maxX - 0.18 * horizontal;
    Side side = Side::none;
    std::size_t anchor = 0;
    int passes = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = width * points[i].x;
        const Side band = x <= lowEdge ? Side::low : x >= highEdge ? Side::high : Side::none;
        if (band == Side::none)
            continue;
        if (side != Side::none && side != band) {
            // Straight from one band into the other in a single step: not a drawn pass.
            if (i - anchor < 2)
                return false;
            ++passes;
        }
        side = band;
        anchor = i;
    }
    if (passes < 3)
        return false;
    // Flat paths are accepted here, which also keeps vertical well above zero for the division in
    // angleOf.
    if (vertical < 20)
        return true;

    // A scribble that keeps turning one way is a circling path; leave it to the loop test.
    double net = 0;
    double total = 0;
    auto angleOf = [&](const Point& point) {
        return std::atan2((height * point.y - extents.centreY()) / vertical,
            (width * point.x - extents.centreX()) / horizontal);
    };
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double step = wrapped(angleOf(points[i]) - angleOf(points[i - 1]));
        net += step;
        total += std::abs(step);
    }
    // Less than three quarters of a net turn is not circling. Beyond that, strokes that turn back
    // cancel in net but add up in total: 2 pi net of 4 pi total gives 0.5 and passes, 3.5 pi gives
    // 0.875 and fails.
    if (std::abs(net) < 1.5 * piRadians)
        return true;
    return std::abs(net) / std::max(total, 0.001) <= 0.7;
}

bool PointerGestureTracker::twoLoops(std::span<const Point> points, double width, double height)
{
    if (points.empty())
        return false;
    const PathExtents extents = extentsOf(points, width, height);
    const double horizontal = extents.horizontal();
    const double vertical = extents.vertical();
    const double smaller = std::min(horizontal, vertical);
    const double larger = std::max(horizontal, vertical);
    // Rejects paths that are too small, nearly as large as the display's longer side, or too thin:
    // 20 by 600 points has a ratio of 0.033. The first check also keeps the later divisions away
    // from zero.
    if (smaller < 20 || larger > 0.95 * std::max(width, height) || smaller / larger < 0.04)
        return false;

    const std::size_t count = points.size();
    std::size_t onRing = 0;
    auto normalised = [&](const Point& point) {
        return std::pair { (width * point.x - extents.centreX()) / (horizontal / 2),
            (height * point.y - extents.centreY()) / (vertical / 2) };
    };
    for (const Point& point : points) {
        const auto [u, v] = normalised(point);
        const double radius = std::hypot(u, v);
        // After scaling, the ellipse that fills the extents has radius 1, so this keeps points
        // near its outline whatever its proportions.
        if (radius >= 0.55 && radius <= 1.35)
            ++onRing;
    }
    // Integer division rounds the requirement down: of 12 samples 10 must lie on the ring.
    if (onRing < 9 * count / 10)
        return false;

    double net = 0;
    double total = 0;
    std::size_t largeSteps = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const auto [u0, v0] = normalised(points[i - 1]);
        const auto [u1, v1] = normalised(points[i]);
        const double step = wrapped(std::atan2(v1, u1) - std::atan2(v0, u0));
        // A jump of more than 108 degrees leaves the direction of travel too uncertain to count.
        if (std::abs(step) > 0.6 * piRadians)
            return false;
        if (std::abs(step) > piRadians / 3)
            ++largeSteps;
        net += step;
        total += std::abs(step);
    }
    // Steps above 60 degrees may make up at most a sixth of the samples, so 2 of 12.
    if (6 * largeSteps > count)
        return false;
    // Asks for 1.6 net turns, so a single loop of 2 pi fails while a slightly unfinished second
    // loop passes.
    if (std::abs(net) < 3.2 * piRadians)
        return false;
    if (!(std::abs(net) / std::max(total, 0.001) > 0.7))
        return false;
    const auto highlight = GestureHighlight::fit(points, width, height);
    // No fit, or a fit of another kind, rejects the path even though its turning qualified.
    return highlight && highlight->kind == GestureHighlight::Kind::ellipse;
}

} // namespace orvek
