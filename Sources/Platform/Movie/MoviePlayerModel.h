#pragma once

// A movie player for tests: a scripted duration and pictures (each shown from its start time),
// the clock rules of MoviePlayer, and a time that a test may force (a non-finite one included,
// as a player reports before its movie is ready).
//
// Main loop only.

#include "Platform/Movie/MoviePlayer.h"

#include <optional>
#include <utility>
#include <vector>

namespace orvek::platform {

class ScriptedMoviePlayer final : public MoviePlayer {
public:
    struct Picture {
        double start = 0; // seconds
        images::SharedImage image;
    };

    ScriptedMoviePlayer(double duration, std::vector<Picture> pictures, std::shared_ptr<const Clock> clock);

    double duration() const override { return m_duration; }
    double currentTime() override;

    // While set, currentTime() reports this value instead of the playhead.
    std::optional<double> forcedTime;

protected:
    images::SharedImage imageAt(double seconds) override;

private:
    double m_duration;
    std::vector<Picture> m_pictures;
};

} // namespace orvek::platform
