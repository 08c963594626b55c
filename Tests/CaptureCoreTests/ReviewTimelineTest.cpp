/*
 * Checks how a recording's captures become a row of time intervals and how a moment is looked up
 * in them. ReviewTimeline::intervals() orders the captures and their repeats by time, and an
 * interval lasts until the next start or, for the last one, until the duration. current() searches
 * that result, so its test builds the intervals first. passage() and clamped() need no intervals:
 * they work on a list of speech passages and on plain numbers.
 */
#include "CaptureCore/Frames/ReviewTimeline.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvek;
using orvek::platform::UUID;

namespace {

const double timelineNaN = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

Capture captureAt(double time, const char* id, std::optional<std::vector<double>> repeatedAt = std::nullopt)
{
    Capture capture(time, std::nullopt, "shot.jpg", CaptureKind::manual, 1, {});
    // The parse result is dereferenced, so `id` must be a valid UUID string. A fixed id makes the
    // interval ids and the order of equal times predictable.
    capture.id = *UUID::fromString(id);
    capture.repeatedAt = std::move(repeatedAt);
    return capture;
}

// The equal-time cases need this id to sort after the other one.
const char* const firstID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const char* const secondID = "0A000000-0000-4000-8000-000000000001";

// (id, start, end) of each interval.
using Spans = std::vector<std::tuple<std::string, double, double>>;

Spans spans(const std::vector<ReviewTimeline::Interval>& intervals)
{
    Spans result;
    for (const auto& interval : intervals)
        result.emplace_back(interval.id(), interval.start, interval.end);
    return result;
}

// `start` is text because an interval's id contains its start as written out: 5 becomes "5.0", and
// negative zero keeps its sign as "-0.0".
std::string id(const char* uuid, const char* start)
{
    return std::string(uuid) + "-" + start;
}

} // namespace

TEST(ReviewTimelineTest, IntervalsFollowCapturesAndTheirRepeats)
{
    struct Case {
        const char* name;
        std::vector<Capture> captures;
        double duration;
        Spans expected;
    };
    // In the first case the starts sort to 5, 10, 20, 40, so firstID returns after secondID and
    // the last interval ends at 60. A capture's own time and its repeats are judged one by one: -1
    // is dropped, but its repeat at 3 still opens an interval.
    const std::vector<Case> cases {
        { "repeats interleave with a later capture",
            { captureAt(5, firstID, std::vector<double> { 20, 40 }), captureAt(10, secondID) }, 60,
            { { id(firstID, "5.0"), 5, 10 }, { id(secondID, "10.0"), 10, 20 },
                { id(firstID, "20.0"), 20, 40 }, { id(firstID, "40.0"), 40, 60 } } },
        { "equal times keep only the capture whose id sorts last",
            { captureAt(7.5, firstID), captureAt(7.5, secondID) }, 30, { { id(firstID, "7.5"), 7.5, 30 } } },
        { "equal times sort by id, not list order", { captureAt(7.5, secondID), captureAt(7.5, firstID) }, 30,
            { { id(firstID, "7.5"), 7.5, 30 } } },
        { "times outside 0...duration are dropped",
            { captureAt(-1, firstID, std::vector<double> { timelineNaN, infinity, 61, 3 }),
                captureAt(timelineNaN, secondID) },
            60, { { id(firstID, "3.0"), 3, 60 } } },
        { "negative zero counts as zero", { captureAt(-0.0, firstID) }, 4,
            { { id(firstID, "-0.0"), -0.0, 4 } } },
        { "a capture at the duration has no span", { captureAt(2, firstID), captureAt(60, secondID) }, 60,
            { { id(firstID, "2.0"), 2, 60 } } },
        { "empty capture list", {}, 60, {} },
        { "zero duration", { captureAt(0, firstID) }, 0, {} },
        { "not-a-number duration", { captureAt(0, firstID) }, timelineNaN, {} },
        { "infinite duration drops the last entry", { captureAt(1, firstID), captureAt(2, secondID) },
            infinity, { { id(firstID, "1.0"), 1, 2 } } },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(spans(ReviewTimeline::intervals(testCase.captures, testCase.duration)), testCase.expected)
            << testCase.name;
}

TEST(ReviewTimelineTest, CurrentPrefersTheLaterIntervalAtABoundary)
{
    auto intervals = ReviewTimeline::intervals({ captureAt(5, firstID), captureAt(10, secondID) }, 20);
    auto currentID = [&](double time) -> std::optional<std::string> {
        auto interval = ReviewTimeline::current(time, intervals);
        return interval ? std::optional(interval->id()) : std::nullopt;
    };
    EXPECT_EQ(currentID(4.99), std::nullopt);
    EXPECT_EQ(currentID(5), id(firstID, "5.0"));
    EXPECT_EQ(currentID(9.99), id(firstID, "5.0"));
    EXPECT_EQ(currentID(10), id(secondID, "10.0"));
    // No later interval starts at 20, so the end of the last one still belongs to it.
    EXPECT_EQ(currentID(20), id(secondID, "10.0"));
    EXPECT_EQ(currentID(20.01), std::nullopt);
    EXPECT_EQ(currentID(timelineNaN), std::nullopt);
    EXPECT_EQ(ReviewTimeline::current(1, {}), std::nullopt);
}

TEST(ReviewTimelineTest, PassageExcludesItsEnd)
{
    // The fourth passage overlaps the first two and is out of time order, so list position
    // decides: at 4 both index 1 and index 3 hold the time, and 3 is returned.
    const std::vector<Speech> speech { { 0, 4, "a" }, { 4, 6, "b" }, { 8, 9, "c" }, { 3, 5, "overlap" } };
    const std::vector<std::pair<double, std::optional<std::size_t>>> cases {
        { -1, std::nullopt },
        { 0, 0 },
        { 3.5, 3 }, // the last passage that holds the time wins
        { 4, 3 },
        { 5, 1 },
        { 6, std::nullopt }, // a passage's end belongs to no passage unless the next starts there
        { 8.5, 2 },
        { 9, std::nullopt },
        { timelineNaN, std::nullopt },
    };
    for (const auto& [time, expected] : cases)
        EXPECT_EQ(ReviewTimeline::passage(time, speech), expected) << time;
    EXPECT_EQ(ReviewTimeline::passage(1, {}), std::nullopt);
}

TEST(ReviewTimelineTest, ClampedLimitsToTheDuration)
{
    // Each row is time, duration, result. An infinite time gives 0 and not the duration, so it is
    // not treated as a very large number.
    const std::vector<std::tuple<double, double, double>> cases {
        { -3, 10, 0 },
        { 12, 10, 10 },
        { 5, 10, 5 },
        { 5, -2, 0 },
        { infinity, 10, 0 },
        { 5, infinity, 0 },
        { timelineNaN, 10, 0 },
        { 5, timelineNaN, 0 },
    };
    for (const auto& [time, duration, expected] : cases)
        EXPECT_EQ(ReviewTimeline::clamped(time, duration), expected) << time << " in " << duration;
}
