/*
 * Computes the bar heights for one moment: heights turns the time into a frame of the loop, reads
 * each bar's curve through interpolate, then applies the bar's scale, the loudness and the morph.
 * The curves come from a constant table that base expands into keys. Table values and frame
 * numbers are paired by index, so their order and length must agree.
 */
#include "CaptureCore/Design/ActionWaveform.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvek {

namespace {

// The last key sits at loopFrames, so each frame that heights wraps into the loop lies between two
// keys.
constexpr std::array<double, 9> waveformFrames { 0, 5, 10, 15, 20, 25, 30, 35, 40 };

struct WaveformRow {
    double scale;
    std::array<double, 9> values;
    // The handles (inY, outY) of the keys at frames 20, 25 and 30; every other key has 1, 0.
    std::array<std::array<double, 2>, 3> handles;
};

constexpr std::array<WaveformRow, 5> waveformTable { {
    { 66.981, { 100, 70, 50, 80, 160, 80, 90, 70, 90 }, { { { 0.954, 0 }, { -0.718, -0.37 }, { 1, -0.859 } } } },
    { 183.019, { 100, 50, 80, 70, 40, 70, 80, 90, 100 }, { { { 0.877, 0 }, { 0.718, 0.37 }, { 1, 0.282 } } } },
    { 100.943, { 100, 50, 60, 60, 50, 60, 70, 150, 90 }, { { { 1.37, 0 }, { -0.718, -0.37 }, { 1, 0.215 } } } },
    { 132.075, { 100, 80, 70, 60, 70, 120, 70, 80, 90 }, { { { 0.926, 0 }, { 1.056, -0.074 }, { 1, 0.282 } } } },
    { 150.0, { 100, 60, 90, 50, 80, 100, 60, 110, 100 }, { { { 0.94, 0 }, { 0.9, 0.2 }, { 1, 0.35 } } } },
} };

// The horizontal position of the easing curve at parameter `m`.
double waveformCurveX(double m)
{
    // A cubic Bézier with its ends at 0 and 1, so the term of the first end drops out. It rises
    // steadily, which the bisection in interpolate relies on; m = 0.5 gives about 0.125 + 0.25 +
    // 0.125 = 0.5.
    const double u = 1 - m;
    return 3 * m * u * u * 0.333 + 3 * m * m * u * 0.667 + m * m * m;
}

} // namespace

const std::vector<ActionWaveform::Bar>& ActionWaveform::base()
{
    // A function-local static: built once; concurrent first callers wait for it.
    static const std::vector<Bar> bars = [] {
        std::vector<Bar> built;
        for (const auto& row : waveformTable) {
            Bar bar;
            bar.scale = row.scale;
            for (std::size_t index = 0; index < waveformFrames.size(); ++index) {
                Key key { waveformFrames[index], row.values[index], 1, 0 };
                // Indices 4, 5 and 6 are frames 20, 25 and 30, stored as handles 0, 1 and 2.
                if (index >= 4 && index <= 6) {
                    key.inY = row.handles[index - 4][0];
                    key.outY = row.handles[index - 4][1];
                }
                bar.keys.push_back(key);
            }
            built.push_back(std::move(bar));
        }
        return built;
    }();
    return bars;
}

double ActionWaveform::interpolate(double frame, const std::vector<Key>& keys)
{
    if (keys.empty())
        return 100;
    for (std::size_t index = 0; index + 1 < keys.size(); ++index) {
        const auto& k0 = keys[index];
        const auto& k1 = keys[index + 1];
        // A frame exactly on a shared key takes the earlier pair, with t = 1. A NaN frame matches
        // no pair and ends at the last key's value.
        if (!(k0.frame <= frame && frame <= k1.frame))
            continue;
        // The lower bound avoids dividing by zero when two keys share a frame.
        const double t = (frame - k0.frame) / std::max(k1.frame - k0.frame, 0.0001);
        double lo = 0;
        double hi = 1;
        for (int step = 0; step < 20; ++step) {
            const double mid = (lo + hi) / 2;
            if (waveformCurveX(mid) < t)
                lo = mid;
            else
                hi = mid;
        }
        const double m = (lo + hi) / 2;
        const double u = 1 - m;
        // Handles are fractions of the change between the keys, so one outside 0 to 1 can carry
        // the curve past a key's value. In the first row at frame 2.5, t and m are 0.5, the easing
        // is 0.375 + 0.125 = 0.5, and the value falls from 100 to 85.
        return k0.value + (k1.value - k0.value) * (3 * m * u * u * k0.outY + 3 * m * m * u * k1.inY + m * m * m);
    }
    return keys.back().value;
}

std::vector<double> ActionWaveform::heights(double time, double rms, double morph)
{
    double frame = time * framesPerSecond;
    if (std::isnan(frame) || frame < 0)
        frame = 0;
    // The loop lasts 40 / 24, about 1.67 seconds; a time of 2 gives frame 48, which wraps to 8.
    frame = std::fmod(frame, loopFrames);

    const auto& bars = base();
    std::vector<const Bar*> order;
    for (const auto& bar : bars)
        order.push_back(&bar);
    // The same five bars again in reverse, so the two middle bars are equal. The pointers stay
    // valid because base returns a static vector.
    for (auto it = bars.rbegin(); it != bars.rend(); ++it)
        order.push_back(&*it);

    const double blend = std::clamp(morph, 0.0, 1.0);
    std::vector<double> result;
    result.reserve(order.size());
    for (const auto* bar : order) {
        const double value = interpolate(frame, bar->keys);
        double height = bar->scale * (value * fullHeight / 100) / 100;
        if (rms < 1)
            height *= rms >= 0.3 ? rms : 0.3;
        // The cap comes before the blend: scale 183.019 at value 100 gives 25.6 points, cut to 14.
        // Scale 66.981 at value 100 and full loudness gives 9.38, and a morph of 0.5 makes that 2
        // + 0.5 * 7.38 = 5.69. The outer max stops low curve values from shrinking a bar below a
        // dot.
        result.push_back(std::max(dotHeight + blend * (std::min(height, fullHeight) - dotHeight), dotHeight));
    }
    return result;
}

} // namespace orvek
