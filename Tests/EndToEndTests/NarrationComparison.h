#pragma once

// Whether a stored narration holds what was spoken into the microphone, sample for sample.
//
// The narration file is kept on the capture clock: where the microphone delivered late, silence
// stands for the time it delivered nothing, and the speech after it sits that much later in the
// file. The test's microphone is a pipe fed by a thread of the test: on a busy machine that thread,
// or the sound server reading the pipe, runs late now and then, and the file then legitimately
// holds short silences the spoken script has not. So the two signals are aligned once over their
// whole length (not from their first loud samples: a recording that began after the first word
// would start on another word), and each quarter second of speech is then judged at its own best
// offset within `allowedShift` of that alignment: the feed's own lateness and a small drift.
//
// A window "holds" when its normalised correlation at its best offset exceeds 0.9. A stretch of
// speech that is missing, repeated or silenced for half a second fails two neighbouring windows
// (and with a cut or a repetition beyond `allowedShift`, every window after it), while a silence
// the capture clock added fails at most the one window it falls into.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace orvek::testing {

struct NarrationMatch {
    // Speech windows judged, and those that did not hold.
    std::size_t windows = 0;
    std::size_t failed = 0;
    // Neighbouring speech windows that both failed.
    std::size_t failedPairs = 0;
    // The alignment of the whole signals: recorded sample = spoken sample + offset.
    std::ptrdiff_t offset = 0;
    // Per window: its start in the spoken audio (seconds), its best offset from `offset`
    // (samples) and its score; for the failure message.
    std::string track;

    [[nodiscard]] bool holds() const { return windows > 0 && failedPairs == 0 && failed * 10 <= windows; }
};

// `spoken` and `recorded` at 16 kHz; `allowedShift` in samples.
inline NarrationMatch matchNarration(
    const std::vector<float>& spoken, const std::vector<float>& recorded, std::ptrdiff_t allowedShift)
{
    constexpr std::ptrdiff_t window = 4000;
    constexpr std::ptrdiff_t frame = 160;
    NarrationMatch match;

    // The alignment over the whole length: the envelopes (10 ms RMS frames) correlated at every lag
    // at which they overlap.
    const auto envelope = [](const std::vector<float>& samples) {
        std::vector<double> levels(samples.size() / frame);
        for (std::size_t k = 0; k < levels.size(); ++k) {
            double sum = 0;
            for (std::ptrdiff_t i = 0; i < frame; ++i)
                sum += double(samples[k * frame + i]) * samples[k * frame + i];
            levels[k] = std::sqrt(sum / frame);
        }
        return levels;
    };
    const auto spokenLevels = envelope(spoken);
    const auto recordedLevels = envelope(recorded);
    const auto spokenFrames = std::ssize(spokenLevels);
    const auto recordedFrames = std::ssize(recordedLevels);
    // Normalised by the whole spoken envelope, so that a small overlap cannot win.
    double spokenTotal = 0;
    for (double level : spokenLevels)
        spokenTotal += level * level;
    double bestLag = -1;
    std::ptrdiff_t lag = 0;
    for (std::ptrdiff_t candidate = -spokenFrames + 1; candidate < recordedFrames; ++candidate) {
        double product = 0, recordedEnergy = 0;
        for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, -candidate);
             k < spokenFrames && k + candidate < recordedFrames; ++k) {
            product += spokenLevels[k] * recordedLevels[k + candidate];
            recordedEnergy += recordedLevels[k + candidate] * recordedLevels[k + candidate];
        }
        const double score
            = recordedEnergy > 0 && spokenTotal > 0 ? product / std::sqrt(spokenTotal * recordedEnergy) : 0;
        if (score > bestLag) {
            bestLag = score;
            lag = candidate;
        }
    }
    match.offset = lag * frame;

    // Each window of speech at its own best offset, within the allowed shift (and the envelope's
    // resolution) of the alignment.
    const std::ptrdiff_t reach = allowedShift + frame;
    std::ostringstream track;
    track.precision(3);
    bool previousFailed = false;
    for (std::ptrdiff_t start = 0; start + window <= std::ssize(spoken); start += window) {
        double energy = 0;
        for (std::ptrdiff_t i = start; i < start + window; ++i)
            energy += double(spoken[i]) * spoken[i];
        if (energy < window * 1e-4) {
            previousFailed = false;
            continue;
        }
        double best = 0;
        std::ptrdiff_t bestShift = 0;
        for (std::ptrdiff_t shift = -reach; shift <= reach; ++shift) {
            const auto at = start + match.offset + shift;
            if (at < 0 || at + window > std::ssize(recorded))
                continue;
            double product = 0, other = 0;
            for (std::ptrdiff_t i = 0; i < window; ++i) {
                const double value = recorded[at + i];
                product += spoken[start + i] * value;
                other += value * value;
            }
            const double score = other > 0 ? product / std::sqrt(energy * other) : 0;
            if (score > best) {
                best = score;
                bestShift = shift;
            }
        }
        const bool failed = !(best > 0.9);
        ++match.windows;
        match.failed += failed ? 1 : 0;
        match.failedPairs += failed && previousFailed ? 1 : 0;
        previousFailed = failed;
        track << static_cast<double>(start) / 16000 << " s: " << bestShift << " (" << best << ")"
              << (failed ? " failed" : "") << "\n";
    }
    match.track = track.str();
    return match;
}

} // namespace orvek::testing
