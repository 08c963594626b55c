/*
 * Checks that picking a display takes two steps: candidate() only proposes one for an input event,
 * and displayID changes when the caller hands a display to commit().
 */
#include "CaptureCore/Frames/RecordingDisplayTarget.h"

#include <gtest/gtest.h>

using namespace orvek;
using Input = RecordingDisplayTarget::Input;

TEST(RecordingDisplayTargetTest, ProposesTheEventDisplayExceptForPointerMoves)
{
    struct Case {
        std::optional<std::uint32_t> following;
        std::uint32_t eventDisplay;
        Input input;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        { std::nullopt, 5, Input::move, std::nullopt },
        { 2, 7, Input::move, 2 },
        { 2, 2, Input::move, 2 },
        { 2, 3, Input::click, 3 },
        { std::nullopt, 3, Input::click, 3 },
        { 2, 2, Input::start, 2 },
        { std::nullopt, 4, Input::start, 4 },
    };
    for (const Case& c : cases) {
        RecordingDisplayTarget target;
        // Without a commit the target follows nothing, so the move on display 5 in the first case
        // has nothing to propose.
        if (c.following)
            target.commit(*c.following);
        EXPECT_EQ(target.candidate(c.eventDisplay, c.input), c.expected)
            << "event display " << c.eventDisplay << ", input " << int(c.input);
        EXPECT_EQ(target.displayID, c.following) << "candidate must not change the target";
    }
}

TEST(RecordingDisplayTargetTest, CommitMakesTheTargetFollowTheDisplay)
{
    RecordingDisplayTarget target;
    EXPECT_EQ(target.displayID, std::nullopt);
    target.commit(2);
    target.commit(9);
    EXPECT_EQ(target.displayID, 9u);
    // The event names display 1, yet a move proposes 9, because the second commit replaced 2.
    EXPECT_EQ(target.candidate(1, Input::move), 9u);
}
