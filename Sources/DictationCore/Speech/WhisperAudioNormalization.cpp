/*
 * Measures the whole window first and then scales it by a single gain, so the relative levels
 * inside the window stay as they were.
 */
#include "DictationCore/Speech/WhisperAudioNormalization.h"

#include <algorithm>
#include <cmath>

namespace orvek::WhisperAudioNormalization {

std::vector<float> prepare(std::vector<float> samples)
{
    if (samples.empty())
        return samples;
    double sumOfSquares = 0;
    double peak = 0;
    for (float sample : samples) {
        if (!std::isfinite(sample))
            return samples;
        sumOfSquares += static_cast<double>(sample) * sample;
        peak = std::max(peak, static_cast<double>(std::fabs(sample)));
    }
    // A zero peak would make both divisions below divide by zero.
    if (!(peak > 0))
        return samples;
    const double rms = std::sqrt(sumOfSquares / static_cast<double>(samples.size()));
    // The smallest bound wins: an RMS of 0.01 asks for a gain of 5, but a peak of 0.5 allows only
    // 1.9.
    const double gain = std::min({ std::max(targetRMS / rms, 1.0), maximumGain, peakLimit / peak });
    if (std::fabs(gain - 1.0) <= 0.001)
        return samples;
    const auto factor = static_cast<float>(gain);
    for (float& sample : samples)
        sample *= factor;
    return samples;
}

} // namespace orvek::WhisperAudioNormalization
