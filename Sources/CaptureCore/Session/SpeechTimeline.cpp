/*
 * Joins the part of a transcript before a point in time with the replacement from there on.
 */
#include "CaptureCore/Session/SpeechTimeline.h"

namespace orvek {

namespace {

double midpoint(const Speech& segment)
{
    return (segment.start + segment.end) / 2;
}

} // namespace

std::vector<Speech> SpeechTimeline::replacing(
    const std::vector<Speech>& speech, double from, const std::vector<Speech>& replacement)
{
    std::vector<Speech> result;
    for (const Speech& segment : speech) {
        if (midpoint(segment) < from)
            result.push_back(segment);
    }
    for (const Speech& segment : replacement) {
        // With `from` 10, a segment from 8 to 11 has midpoint 9.5 and is left out here.
        if (segment.start <= segment.end && midpoint(segment) >= from)
            result.push_back(segment);
    }
    return result;
}

} // namespace orvek
