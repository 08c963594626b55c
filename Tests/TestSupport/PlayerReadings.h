#pragma once

// The largest playhead and peak seen over a player's readings, read as the cue service reads a
// playing cue: the playhead, then the meters of its first channel.

#include "Platform/AudioEngine/AudioPlayer.h"

#include <algorithm>

namespace orvek::testing {

struct PlayerReadings {
    double largestPlayhead = 0;
    float largestPeak = platform::audioPlayerMinimumPeakPower;

    void read(platform::AudioPlayer& player)
    {
        largestPlayhead = std::max(largestPlayhead, player.currentTime());
        player.updateMeters();
        largestPeak = std::max(largestPeak, player.peakPower(0));
    }
};

} // namespace orvek::testing
