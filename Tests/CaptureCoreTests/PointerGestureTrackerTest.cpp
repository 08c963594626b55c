#include "CaptureCore/Frames/PointerGestureTracker.h"

#include "GesturePaths.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace orvek;
using namespace gesturepaths;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Feed {
    std::vector<int> reportedAt; // indexes of the samples that completed a gesture
    std::vector<std::size_t> gestureSizes;
};

Feed feed(PointerGestureTracker& tracker, const std::vector<Point>& path, std::uint32_t display = 1)
{
    Feed result;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (auto gesture = tracker.append(path[i], display, displayWidth, displayHeight)) {
            result.reportedAt.push_back(int(i));
            result.gestureSizes.push_back(gesture->size());
            EXPECT_EQ(gesture->back(), path[i]) << "a gesture ends with the sample just given";
            EXPECT_TRUE(tracker.points.empty()) << "the path starts over after a gesture";
        }
    }
    return result;
}

std::vector<Point> prefix(std::vector<Point> path, std::size_t count)
{
    path.resize(count);
    return path;
}

} // namespace

TEST(PointerGestureTrackerTest, AppendKeepsThePathInvariants)
{
    struct Case {
        const char* name;
        Point point;
        std::uint32_t display;
        double width, height;
        std::size_t expectedSize;
        double expectedLastCapture;
    };
    // Every case starts from a path holding one sample at (100, 100) at 1 s, on display 1, with a
    // gesture recognised at 0.5 s.
    const Case cases[] = {
        { "0.45 s later extends", at(110, 100, 1.45), 1, displayWidth, displayHeight, 2, 0.5 },
        { "0.46 s later starts over", at(110, 100, 1.46), 1, displayWidth, displayHeight, 1, 0.5 },
        { "an earlier time starts over and re-arms", at(110, 100, 0.9), 1, displayWidth, displayHeight, 1, -inf },
        { "another display starts over", at(110, 100, 1.1), 2, displayWidth, displayHeight, 1, 0.5 },
        { "edges 0 and 1 are inside", { 0, 1, 1.1 }, 1, displayWidth, displayHeight, 2, 0.5 },
        { "x above 1", { 1.0001, 0.5, 1.1 }, 1, displayWidth, displayHeight, 0, 0.5 },
        { "negative y", { 0.5, -0.01, 1.1 }, 1, displayWidth, displayHeight, 0, 0.5 },
        { "x not a number", { notANumber, 0.5, 1.1 }, 1, displayWidth, displayHeight, 0, 0.5 },
        { "time infinite", { 0.5, 0.5, inf }, 1, displayWidth, displayHeight, 0, 0.5 },
        { "width 0", at(110, 100, 1.1), 1, 0, displayHeight, 0, 0.5 },
        { "height not a number", at(110, 100, 1.1), 1, displayWidth, notANumber, 0, 0.5 },
        { "width infinite", at(110, 100, 1.1), 1, inf, displayHeight, 0, 0.5 },
        { "less than one point away", at(100.6, 100.7, 1.1), 1, displayWidth, displayHeight, 1, 0.5 },
        { "one point away", at(100.6, 100.8, 1.1), 1, displayWidth, displayHeight, 2, 0.5 },
    };
    for (const Case& c : cases) {
        PointerGestureTracker tracker;
        tracker.displayID = 1;
        tracker.lastCapture = 0.5;
        tracker.points = { at(100, 100, 1) };
        EXPECT_EQ(tracker.append(c.point, c.display, c.width, c.height), std::nullopt) << c.name;
        EXPECT_EQ(tracker.points.size(), c.expectedSize) << c.name;
        EXPECT_EQ(tracker.lastCapture, c.expectedLastCapture) << c.name;
        EXPECT_EQ(tracker.displayID, c.display == 2 ? 2u : 1u) << c.name;
    }
}

TEST(PointerGestureTrackerTest, SlowCrawlIsMeasuredFromTheLastKeptSampleAndOldSamplesAge)
{
    PointerGestureTracker tracker;
    (void)tracker.append(at(100, 100, 0), 1, displayWidth, displayHeight);
    (void)tracker.append(at(100.6, 100, 0.1), 1, displayWidth, displayHeight);
    (void)tracker.append(at(101.2, 100, 0.2), 1, displayWidth, displayHeight);
    ASSERT_EQ(tracker.points.size(), 2u);
    EXPECT_EQ(tracker.points.back().time, 0.2);

    // Samples 0.4 s apart moving right: at 4.6 s everything before 0.4 s is more than 4.2 s old.
    tracker.reset();
    for (int i = 0; i <= 11; ++i)
        (void)tracker.append(at(100 + 10 * i, 100, 0.2 + 0.4 * i), 1, displayWidth, displayHeight);
    EXPECT_EQ(tracker.points.size(), 11u);
    EXPECT_DOUBLE_EQ(tracker.points.front().time, 0.6);

    tracker.reset();
    EXPECT_TRUE(tracker.points.empty());
    EXPECT_EQ(tracker.displayID, std::nullopt);
    EXPECT_EQ(tracker.lastCapture, -inf);
}

TEST(PointerGestureTrackerTest, RecognisesScribblesAndLoops)
{
    struct Case {
        const char* name;
        std::vector<Point> path;
        std::optional<int> firstReport; // index of the sample that completes the gesture
    };
    const Case cases[] = {
        { "three passes; the third crossing completes it", scribble(300, 300, 300, 0, 3), 29 },
        { "two passes are not enough", scribble(300, 300, 300, 0, 2), std::nullopt },
        // Five sweeps that go down 66 points by their middle: the third crossing, past the middle,
        // completes the gesture; one point more and the first 31 samples are no gesture.
        { "300 wide, 66 high", scribble(300, 300, 300, 66, 5), 29 },
        { "300 wide, 67 high", prefix(scribble(300, 300, 300, 67, 5), 31), std::nullopt },
        { "40 wide", scribble(300, 300, 40, 0, 9, 4), std::nullopt },
        // Twelve samples 0.05 s apart reach 0.55 s; eleven never report.
        { "the twelfth sample", scribble(300, 300, 300, 0, 4, 3, 0.05), 11 },
        { "windows shorter than 0.5 s", scribble(300, 300, 300, 0, 4, 3), std::nullopt },
        { "one circle", loops(700, 450, 100, 100, 1), std::nullopt },
        { "two circles", loops(700, 450, 100, 100, 2), 39 },
        { "two loops almost as large as the display", loops(720, 450, 680, 420, 2), 39 },
        { "two loops larger than 0.95 of the display", loops(720, 450, 700, 420, 2), std::nullopt },
    };
    for (const Case& c : cases) {
        PointerGestureTracker tracker;
        const Feed result = feed(tracker, c.path);
        if (c.firstReport) {
            ASSERT_FALSE(result.reportedAt.empty()) << c.name;
            EXPECT_EQ(result.reportedAt.front(), *c.firstReport) << c.name;
        } else {
            EXPECT_TRUE(result.reportedAt.empty()) << c.name << ": reported at sample " << result.reportedAt.front();
        }
    }
}

TEST(PointerGestureTrackerTest, WaitsTwoSecondsBeforeTheNextGestureUnlessTimeWentBack)
{
    // Six turns of 0.8 s each: the first gesture completes after about 1.6 turns, the next one not
    // before 2 s later although the loops go on.
    const std::vector<Point> path = loops(700, 450, 100, 100, 6);
    PointerGestureTracker tracker;
    const Feed result = feed(tracker, path);
    ASSERT_GE(result.reportedAt.size(), 2u);
    const double first = path[std::size_t(result.reportedAt[0])].time;
    const double second = path[std::size_t(result.reportedAt[1])].time;
    EXPECT_GE(second - first, 2 - 1e-9);
    EXPECT_LT(second - first, 2 + 2 * tick);

    // A time that goes back re-arms at once: the same loops replayed from 0 report again after
    // the same 1.6 turns.
    const Feed replay = feed(tracker, path);
    ASSERT_FALSE(replay.reportedAt.empty());
    EXPECT_EQ(replay.reportedAt.front(), result.reportedAt.front());
}

TEST(PointerGestureTrackerTest, HorizontalPassesLeavesCirclingScribblesToTheLoopTest)
{
    struct Case {
        double rise;
        int halfPasses;
        bool expected;
    };
    // Three sweeps going down and back up turn one way by 2.5 pi: circling, unless the path is less
    // than 20 points high. Five sweeps turn back and forth enough (net / total 0.66).
    for (const Case c : { Case { 19, 3, true }, Case { 40, 3, false }, Case { 40, 5, true } }) {
        EXPECT_EQ(PointerGestureTracker::horizontalPasses(scribble(300, 300, 300, c.rise, c.halfPasses), displayWidth,
                      displayHeight),
            c.expected)
            << c.rise << " high, " << c.halfPasses << " sweeps";
    }
}

TEST(PointerGestureTrackerTest, HorizontalPassesRejectsASingleStepCrossingAnywhere)
{
    std::vector<Point> path = scribble(300, 300, 300, 0, 6);
    EXPECT_TRUE(PointerGestureTracker::horizontalPasses(path, displayWidth, displayHeight));
    // From the left end straight to the right end in one step.
    path.push_back(at(600, 300, path.back().time + tick));
    EXPECT_FALSE(PointerGestureTracker::horizontalPasses(path, displayWidth, displayHeight));
    EXPECT_FALSE(PointerGestureTracker::horizontalPasses({}, displayWidth, displayHeight));
}
