#include "CaptureCore/Frames/GestureDetector.h"

#include <algorithm>
#include <cmath>

namespace orvek {

namespace {

constexpr std::size_t minimumPoints = 12;
constexpr double shortestDuration = 0.25;
constexpr double longestDuration = 1.8;
// A horizontal step shorter than this is jitter: it neither sets a direction nor breaks one.
constexpr double directionStep = 0.004;

double distance(const Point& a, const Point& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

} // namespace

bool GestureDetector::detect(const std::vector<Point>& points)
{
    if (points.size() < minimumPoints)
        return false;
    double duration = points.back().time - points.front().time;
    if (!(duration >= shortestDuration && duration <= longestDuration))
        return false;

    auto [minX, maxX] = std::minmax_element(
        points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    auto [minY, maxY] = std::minmax_element(
        points.begin(), points.end(), [](const Point& a, const Point& b) { return a.y < b.y; });
    double width = maxX->x - minX->x;
    double height = maxY->y - minY->y;
    double length = 0;
    for (std::size_t index = 1; index < points.size(); ++index)
        length += distance(points[index - 1], points[index]);

    // A small loop: back near its start, longer than a there-and-back stroke, but not scribbled
    // over many times.
    if (width > 0.025 && width < 0.45 && height > 0.025 && height < 0.45) {
        double size = std::max(width, height);
        double gap = distance(points.front(), points.back());
        if (gap < 0.3 * size && length > 2.2 * size && length < 5 * (width + height))
            return true;
    }

    // A shake: flat, wide enough, and travelled back and forth.
    if (!(width > 0.05 && width < 0.5 && height < 0.12 * width && length > 2.4 * width))
        return false;
    enum class Direction { none, rightward, leftward };
    Direction direction = Direction::none;
    int reversals = 0;
    for (std::size_t index = 1; index < points.size(); ++index) {
        double dx = points[index].x - points[index - 1].x;
        if (std::abs(dx) < directionStep)
            continue;
        Direction step = dx > 0 ? Direction::rightward : Direction::leftward;
        if (direction != Direction::none && direction != step)
            ++reversals;
        direction = step;
    }
    return reversals >= 2;
}

} // namespace orvek
