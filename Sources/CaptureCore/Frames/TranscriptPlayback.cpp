#include "CaptureCore/Frames/TranscriptPlayback.h"

#include <algorithm>
#include <cmath>

namespace orvek {

std::optional<double> TranscriptPlayback::audioTime(double sessionTime, double audioOffset, double duration)
{
    if (!std::isfinite(sessionTime) || !std::isfinite(audioOffset))
        return std::nullopt;
    // `duration > 0` is false for NaN, so the order of the two tests keeps NaN out.
    if (!std::isfinite(duration) || !(duration > 0))
        return std::nullopt;
    return std::min(std::max(sessionTime - audioOffset, 0.0), std::max(duration - 0.001, 0.0));
}

} // namespace orvek
