/*
 * Translates both ways between positions in a sample buffer and capture times by walking the spans
 * from the front. append() grows the list at the back and dropFirst() trims it at the front. The
 * owner of the samples must remove the same number from its own buffer, as
 * WhisperAccumulator::dropFirst() does, or later lookups are shifted. placeOnCaptureTimeline()
 * applies sourceTime() to decoded segments, and sampleOffset() goes the opposite way.
 */
#include "DictationCore/Speech/VoiceSampleTimeline.h"

#include "DictationCore/Speech/VADAudioChunk.h"

#include <algorithm>
#include <cmath>

namespace orvek {

void VoiceSampleTimeline::dropFirst(std::int64_t count)
{
    std::int64_t remaining = std::max<std::int64_t>(count, 0);
    while (remaining > 0 && !spans.empty()) {
        auto& first = spans.front();
        auto taken = std::min(first.count, remaining);
        first.count -= taken;
        // The start moves with the trimmed samples so that the remaining ones keep their capture
        // times: 8000 samples taken from { 16000, 2.0 } leave { 8000, 2.5 }.
        first.sourceStart += static_cast<double>(taken) / recognitionSampleRate;
        remaining -= taken;
        if (first.count <= 0)
            spans.erase(spans.begin());
    }
}

void VoiceSampleTimeline::append(std::int64_t count, std::optional<double> sourceStart)
{
    if (count <= 0)
        return;
    double start = 0;
    if (sourceStart) {
        start = *sourceStart;
    } else if (!spans.empty()) {
        const auto& last = spans.back();
        start = last.sourceStart + static_cast<double>(last.count) / recognitionSampleRate;
    }
    spans.push_back({ count, start });
}

double VoiceSampleTimeline::sourceTime(double windowTime, SpanRule rule) const
{
    if (spans.empty())
        return windowTime;
    double position = std::max(windowTime * recognitionSampleRate, 0.0);
    for (const auto& span : spans) {
        const auto count = static_cast<double>(span.count);
        // With spans { 16000, 0.0 } and { 16000, 5.0 }, window time 1.0 becomes 5.0 under the
        // start rule and 1.0 under the end rule, so a segment does not stretch across the pause.
        const bool inside = rule == SpanRule::start ? position < count : position <= count;
        if (inside)
            return span.sourceStart + position / recognitionSampleRate;
        position -= count;
    }
    const auto& last = spans.back();
    return last.sourceStart + static_cast<double>(last.count) / recognitionSampleRate;
}

void VoiceSampleTimeline::placeOnCaptureTimeline(std::vector<TranscriptionSegment>& segments) const
{
    if (spans.empty())
        return;
    for (auto& segment : segments) {
        segment.startTime = sourceTime(segment.startTime, SpanRule::start);
        // A zero-length segment exactly on a span border would get its start from the next span
        // and its end from the current one; the maximum keeps the end from preceding the start.
        segment.endTime = std::max(sourceTime(segment.endTime, SpanRule::end), segment.startTime);
    }
}

std::int64_t VoiceSampleTimeline::sampleOffset(double time) const
{
    std::int64_t before = 0;
    for (const auto& span : spans) {
        if (time <= span.sourceStart)
            return before;
        if (time <= span.sourceStart + static_cast<double>(span.count) / recognitionSampleRate) {
            auto offset = static_cast<std::int64_t>(std::round((time - span.sourceStart) * recognitionSampleRate));
            return before + std::min(span.count, std::max<std::int64_t>(0, offset));
        }
        before += span.count;
    }
    return before;
}

std::vector<TranscriptionSegment> VoiceSampleTimeline::merging(
    const std::vector<TranscriptionSegment>& stable, const std::vector<TranscriptionSegment>& tail)
{
    if (tail.empty())
        return stable;
    std::vector<TranscriptionSegment> merged;
    for (const auto& segment : stable) {
        // A stable segment that reaches into the tail is dropped whole: one from 2.5 to 3.2 goes
        // when the tail starts at 3.0.
        if (segment.endTime <= tail.front().startTime)
            merged.push_back(segment);
    }
    merged.insert(merged.end(), tail.begin(), tail.end());
    return merged;
}

} // namespace orvek
