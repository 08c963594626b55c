/*
 * Turns a sample rate and a duration into a whole number of frames, rounded up.
 */
#include "DictationCore/Capture/CaptureTapBufferSizing.h"

#include <algorithm>
#include <cmath>

namespace orvek::CaptureTapBufferSizing {

std::optional<std::uint32_t> frameCount(double sampleRate, double requestedDurationSeconds)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || !std::isfinite(requestedDurationSeconds))
        return std::nullopt;
    // At 48,000 Hz, a request of 1 s is cut to 0.4 s and gives 19,200 frames.
    const double duration = std::clamp(requestedDurationSeconds, 0.1, 0.4);
    const double frames = std::ceil(sampleRate * duration);
    constexpr double maximum = 4'294'967'295.0;
    if (!std::isfinite(frames))
        return static_cast<std::uint32_t>(maximum);
    // Limited before the cast, since converting an out-of-range double is undefined.
    return static_cast<std::uint32_t>(std::clamp(frames, 1.0, maximum));
}

} // namespace orvek::CaptureTapBufferSizing
