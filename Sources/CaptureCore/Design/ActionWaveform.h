#pragma once

// The "listening" animation of the action capsule: ten vertical bars whose heights follow a fixed
// table of keyframed curves, scaled by the microphone's loudness and blended from flat dots.
//
// A pure function of its arguments: no state and no clock of its own (the caller gives the time).
// The table (`base`) is built once, on first use, safely against concurrent first calls; after
// that every function may run on any thread.

#include <vector>

namespace orvek {

struct ActionWaveform {
    // One keyframe of a bar's curve: a frame of the 40-frame loop, the bar height there in percent
    // of the bar's full height, and the vertical positions of the handles entering (0 = previous
    // value, 1 = this value) and leaving (0 = this value, 1 = next value) the key.
    struct Key {
        double frame = 0;
        double value = 0;
        double inY = 1;
        double outY = 0;
    };

    struct Bar {
        double scale = 100; // percent
        std::vector<Key> keys; // in frame order
    };

    static constexpr double framesPerSecond = 24;
    static constexpr double loopFrames = 40;
    static constexpr double fullHeight = 14; // points
    static constexpr double dotHeight = 2; // points

    // The five bars of the table.
    [[nodiscard]] static const std::vector<Bar>& base();

    // The heights in points (2...14) of the ten bars from left to right, mirror-symmetric: `time`
    // in seconds (any origin; negative or NaN counts as 0), `rms` the loudness factor (below 0.3
    // counts as 0.3, 1 and above leaves the curve as it is), `morph` from flat dots (0) to the full
    // animation (1), clamped.
    [[nodiscard]] static std::vector<double> heights(double time, double rms, double morph);

    // The value of one bar's curve at `frame`: a cubic Bézier easing between the pair of keys that
    // holds the frame (horizontal handles 0.333 and 0.667, solved by 20 bisection steps); the last
    // key's value when no pair holds it; 100 without keys.
    [[nodiscard]] static double interpolate(double frame, const std::vector<Key>& keys);
};

} // namespace orvek
