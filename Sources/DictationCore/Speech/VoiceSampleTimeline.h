#pragma once

// Maps the sample positions of a 16 kHz accumulator to times on the capture timeline.
//
// The spans describe the accumulator's samples in order: span 0 covers samples 0 to count0 - 1,
// span 1 the next count1 samples, and so on; sample k of a span lies sourceStart + k / 16000
// seconds on the capture timeline. A gap between one span's end and the next span's start is a
// pause in the captured speech. A plain value owned by one recognition pass.

#include "DictationCore/Speech/TranscriptionResult.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

struct VoiceSampleTimeline {
    struct Span {
        std::int64_t count = 0;
        double sourceStart = 0;
        bool operator==(const Span&) const = default;
    };

    // Which span a position exactly at a span's end belongs to: the start rule puts it into the next
    // span, the end rule into the current one.
    enum class SpanRule { start, end };

    std::vector<Span> spans;

    // Appends a span of `count` samples (none when count is not positive) starting at `sourceStart`;
    // without a start time the span continues right after the last one (at 0 when there is none).
    void append(std::int64_t count, std::optional<double> sourceStart);

    // Forgets the first `count` samples (a negative count forgets nothing).
    void dropFirst(std::int64_t count);

    // The sample position of a capture time: a time before a span or in a gap maps to that span's
    // first sample, a time inside a span to the nearest sample (halves away from zero), a time
    // after every span to the total count.
    [[nodiscard]] std::int64_t sampleOffset(double time) const;

    // The capture time of a time in seconds from the accumulator's first sample: the window time
    // itself with no spans, and past the last span that span's end.
    [[nodiscard]] double sourceTime(double windowTime, SpanRule rule) const;

    // The segments with their window times turned into capture times.
    void placeOnCaptureTimeline(std::vector<TranscriptionSegment>& segments) const;

    // The stable segments that end no later than the tail's first start, followed by the tail.
    [[nodiscard]] static std::vector<TranscriptionSegment> merging(
        const std::vector<TranscriptionSegment>& stable, const std::vector<TranscriptionSegment>& tail);
};

} // namespace orvek
