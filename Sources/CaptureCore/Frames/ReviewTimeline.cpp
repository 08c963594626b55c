/*
 * Turns captures and their repeat times into back-to-back intervals on one time axis, and answers
 * lookups on it. intervals flattens the times into entries, sorts them and closes each entry with
 * the start of the next; current then searches such a list and relies on its order. passage and
 * clamped stand alone and work on the values passed in.
 */
#include "CaptureCore/Frames/ReviewTimeline.h"

#include "Platform/Text/DoubleDescription.h"

#include <algorithm>
#include <cmath>

namespace orvek {

std::string ReviewTimeline::Interval::id() const
{
    return capture.id.uuidString() + "-" + platform::doubleDescription(start);
}

std::vector<ReviewTimeline::Interval> ReviewTimeline::intervals(
    const std::vector<Capture>& captures, double duration)
{
    struct Entry {
        const Capture* capture;
        double time;
    };
    std::vector<Entry> entries;
    auto keep = [&](const Capture& capture, double time) {
        // Not-a-number fails every comparison, so a NaN time or duration keeps nothing.
        if (std::isfinite(time) && time >= 0 && time <= duration)
            entries.push_back({ &capture, time });
    };
    for (const Capture& capture : captures) {
        keep(capture, capture.time);
        if (capture.repeatedAt) {
            for (double repeat : *capture.repeatedAt)
                keep(capture, repeat);
        }
    }
    // UUIDs order by their bytes, which is the order of their upper-case texts.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.time != b.time)
            return a.time < b.time;
        return a.capture->id < b.capture->id;
    });

    std::vector<Interval> result;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        double start = entries[index].time;
        // With times 2, 5, 5 and a duration of 9 this gives 2 to 5, 5 to 5 and 5 to 9; the test
        // below drops the empty middle one.
        double end = index + 1 < entries.size() ? entries[index + 1].time : duration;
        if (std::isfinite(end) && start < end)
            result.push_back({ *entries[index].capture, start, end });
    }
    return result;
}

std::optional<ReviewTimeline::Interval> ReviewTimeline::current(
    double time, const std::vector<Interval>& intervals)
{
    // Searching from the back lets the later interval win: with 2 to 5 and 5 to 9, time 5 gives
    // the second.
    auto found = std::find_if(intervals.rbegin(), intervals.rend(),
        [&](const Interval& interval) { return interval.start <= time && time <= interval.end; });
    if (found == intervals.rend())
        return std::nullopt;
    return *found;
}

std::optional<std::size_t> ReviewTimeline::passage(double time, const std::vector<Speech>& speech)
{
    // The decrement sits in the test because the index is unsigned: the loop ends after index 0,
    // and an empty list does not enter it.
    for (std::size_t index = speech.size(); index-- > 0;) {
        if (speech[index].start <= time && time < speech[index].end)
            return index;
    }
    return std::nullopt;
}

double ReviewTimeline::clamped(double time, double duration)
{
    if (!std::isfinite(time) || !std::isfinite(duration))
        return 0;
    double t = time < 0 ? 0 : time;
    double d = duration < 0 ? 0 : duration;
    return t < d ? t : d;
}

} // namespace orvek
