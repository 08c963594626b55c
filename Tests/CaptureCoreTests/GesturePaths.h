#pragma once

// Pointer paths for the gesture tests, generated from formulas on a 1440 × 900 point display.
// Positions are given in display points and stored as display fractions, one sample every 1/30 s
// (the pointer timer) unless said otherwise.

#include "CaptureCore/Session/Point.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace gesturepaths {

constexpr double displayWidth = 1440;
constexpr double displayHeight = 900;
constexpr double tick = 1.0 / 30;

inline orvek::Point at(double x, double y, double time)
{
    return { x / displayWidth, y / displayHeight, time };
}

// `count` samples of `position(i)` (points), starting at `start` seconds.
inline std::vector<orvek::Point> sampled(
    int count, const std::function<std::pair<double, double>(int)>& position, double start = 0, double step = tick)
{
    std::vector<orvek::Point> points;
    for (int i = 0; i < count; ++i) {
        auto [x, y] = position(i);
        points.push_back(at(x, y, start + i * step));
    }
    return points;
}

// Around the centre (cx, cy) with radii rx, ry, `perTurn` samples per turn, over `turns` turns.
inline std::vector<orvek::Point> loops(
    double cx, double cy, double rx, double ry, double turns, int perTurn = 24, double start = 0)
{
    const int count = int(std::lround(turns * perTurn)) + 1;
    return sampled(count, [=](int i) {
        const double angle = 2 * std::numbers::pi * i / perTurn;
        return std::pair { cx + rx * std::cos(angle), cy + ry * std::sin(angle) };
    }, start);
}

// A horizontal back-and-forth scribble starting at the left end: `halfPasses` sweeps of `width`
// points in `stepsPerSweep` steps each, going down by `rise` points up to its middle sample and back
// up to its starting height by its end.
inline std::vector<orvek::Point> scribble(double left, double top, double width, double rise, int halfPasses,
    int stepsPerSweep = 10, double step = tick)
{
    const int count = halfPasses * stepsPerSweep + 1;
    return sampled(count, [=](int i) {
        const int sweep = i / stepsPerSweep;
        const double along = double(i % stepsPerSweep) / stepsPerSweep;
        double fraction = sweep % 2 == 0 ? along : 1 - along;
        if (i == count - 1)
            fraction = halfPasses % 2 == 1 ? 1 : 0;
        return std::pair { left + width * fraction, top + rise * (1 - std::abs(2.0 * i / (count - 1) - 1)) };
    }, 0, step);
}

} // namespace gesturepaths
