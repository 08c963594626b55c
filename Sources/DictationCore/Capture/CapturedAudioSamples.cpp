#include "DictationCore/Capture/CapturedAudioSamples.h"

#include <algorithm>
#include <cmath>

namespace orvek {

float normalizedRMSLevel(double rms) noexcept
{
    double level = (20.0 * std::log10(std::max(rms, 0.000001)) + 60.0) / 60.0;
    // std::max passes a NaN rms through, so the level can be NaN here; it reads as silence.
    if (std::isnan(level) || level < 0)
        return 0;
    return static_cast<float>(std::min(level, 1.0));
}

float normalizedRMSLevel(std::span<const float> samples, std::int64_t frameCount) noexcept
{
    double sumOfSquares = 0;
    for (float sample : samples)
        sumOfSquares += static_cast<double>(sample) * static_cast<double>(sample);
    double quotient = frameCount > 0 ? sumOfSquares / static_cast<double>(frameCount) : 0.0;
    if (!(quotient >= 0))
        quotient = 0;
    return normalizedRMSLevel(std::sqrt(quotient));
}

} // namespace orvek
