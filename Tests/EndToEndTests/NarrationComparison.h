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
// offset within `lateness` (what the feed ran late) and a drift of 25 ms of that alignment. The
// capture clock only ever adds silence, so a window found more than the drift before a window
// that came earlier fails as well.
//
// A window "holds" when its normalised correlation at its best offset exceeds 0.9. A stretch of
// speech that is missing, repeated or silenced for half a second fails two neighbouring windows
// (and a cut, or a repetition beyond `lateness`, every window after it), while a silence the
// capture clock added fails at most the one window it falls into.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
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

// `spoken` and `recorded` at 16 kHz; `lateness` in samples.
inline NarrationMatch matchNarration(
    const std::vector<float>& spoken, const std::vector<float>& recorded, std::ptrdiff_t lateness)
{
    constexpr std::ptrdiff_t window = 4000;
    constexpr std::ptrdiff_t frame = 160;
    constexpr std::ptrdiff_t drift = 400;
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

    // Each window of speech at its own best offset, within the lateness and the drift (and the
    // envelope's resolution) of the alignment: found on both signals at a quarter of the rate (the means of
    // four samples), then refined around that at the full rate.
    const auto quarter = [](const std::vector<float>& samples) {
        std::vector<float> reduced(samples.size() / 4);
        for (std::size_t k = 0; k < reduced.size(); ++k)
            reduced[k] = (samples[4 * k] + samples[4 * k + 1] + samples[4 * k + 2] + samples[4 * k + 3]) / 4;
        return reduced;
    };
    const auto spokenQuarter = quarter(spoken);
    const auto recordedQuarter = quarter(recorded);
    // The normalised correlation of `spoken` from `from` with `recorded` from `at`, over `length`.
    const auto correlation = [](const std::vector<float>& one, std::ptrdiff_t from, const std::vector<float>& other,
                                 std::ptrdiff_t at, std::ptrdiff_t length) {
        if (at < 0 || at + length > std::ssize(other))
            return 0.0;
        double product = 0, energy = 0, otherEnergy = 0;
        for (std::ptrdiff_t i = 0; i < length; ++i) {
            const double value = other[at + i];
            product += one[from + i] * value;
            energy += double(one[from + i]) * one[from + i];
            otherEnergy += value * value;
        }
        return energy > 0 && otherEnergy > 0 ? product / std::sqrt(energy * otherEnergy) : 0.0;
    };
    const std::ptrdiff_t reach = lateness + drift + frame;
    std::ostringstream track;
    track.precision(3);
    bool previousFailed = false;
    std::optional<std::ptrdiff_t> latest;
    for (std::ptrdiff_t start = 0; start + window <= std::ssize(spoken); start += window) {
        double energy = 0;
        for (std::ptrdiff_t i = start; i < start + window; ++i)
            energy += double(spoken[i]) * spoken[i];
        if (energy < window * 1e-4) {
            previousFailed = false;
            continue;
        }
        // The reduced signals alias: their best peak may be a neighbour of the true one, so the
        // four best peaks are refined.
        std::vector<std::pair<double, std::ptrdiff_t>> peaks;
        for (std::ptrdiff_t shift = -reach / 4 - 1; shift <= reach / 4 + 1; ++shift)
            peaks.emplace_back(correlation(spokenQuarter, start / 4, recordedQuarter, (start + match.offset) / 4 + shift,
                                   window / 4),
                4 * shift);
        const auto kept = std::min<std::size_t>(4, peaks.size());
        std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(kept), peaks.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
        double best = 0;
        std::ptrdiff_t bestShift = 0;
        for (std::size_t peak = 0; peak < kept; ++peak) {
            for (std::ptrdiff_t shift = peaks[peak].second - 6; shift <= peaks[peak].second + 6; ++shift) {
                const double score = correlation(spoken, start, recorded, start + match.offset + shift, window);
                if (score > best) {
                    best = score;
                    bestShift = shift;
                }
            }
        }
        const bool failed = !(best > 0.9) || (latest && bestShift < *latest - drift);
        if (!failed)
            latest = std::max(latest.value_or(bestShift), bestShift);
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
