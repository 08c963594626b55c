/*
 * Checks the capture lifecycle state machine against a second, independently written set of
 * allowed moves. Each ordered pair of the 18 states is tried on a machine of its own, 324 in all:
 * 63 must succeed and the other 261 must throw and leave the state alone. Further tests cover a
 * new machine and the conversion of states to text and back.
 */
#include "DictationCore/Capture/AudioCaptureStateMachine.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using namespace orvek;
using State = AudioCaptureLifecycleState;

namespace {

// The allowed moves, written from the rules the table follows rather than copied from it.
std::set<std::pair<State, State>> expectedTransitions()
{
    using enum AudioCaptureLifecycleState;
    // Being a set, it absorbs a move that two rules give, such as mutingInput to stopping, which
    // comes from both the stop rule and the forward path.
    std::set<std::pair<State, State>> allowed;
    // Every state from configuring to recovering may fail or stop.
    for (auto from : { configuring, startingMutedIO, awaitingFirstMutedBuffer, settlingRoute, cueReady,
             preparingStartCueRoute, playingStartCue, unmutingInput, verifyingUnmutedInput, recording,
             mutingInput, preparingEndCueRoute, playingEndCue, recovering }) {
        // The states idle, stopping, stopped and failed are left out of this loop: a capture that
        // is stopping can no longer fail, and failed cannot be entered twice.
        allowed.insert({ from, failed });
        allowed.insert({ from, stopping });
    }
    // The twelve states from startingMutedIO to playingEndCue may recover.
    for (auto from : { startingMutedIO, awaitingFirstMutedBuffer, settlingRoute, cueReady,
             preparingStartCueRoute, playingStartCue, unmutingInput, verifyingUnmutedInput, recording,
             mutingInput, preparingEndCueRoute, playingEndCue })
        allowed.insert({ from, recovering });
    // The forward path.
    const State path[] = { idle, configuring, startingMutedIO, awaitingFirstMutedBuffer, settlingRoute,
        cueReady, unmutingInput, verifyingUnmutedInput, recording, mutingInput, stopping, stopped };
    // The bound stops one short of the end, so the 12 states give 11 neighbouring pairs.
    for (size_t i = 0; i + 1 < std::size(path); ++i)
        allowed.insert({ path[i], path[i + 1] });
    // Cue detours out of and back to cueReady and mutingInput.
    for (auto cue : { preparingStartCueRoute, playingStartCue }) {
        // There is no direct move between the two cue states; getting from one to the other leads
        // through cueReady. The end cue works the same way around mutingInput.
        allowed.insert({ cueReady, cue });
        allowed.insert({ cue, cueReady });
    }
    for (auto cue : { preparingEndCueRoute, playingEndCue }) {
        allowed.insert({ mutingInput, cue });
        allowed.insert({ cue, mutingInput });
    }
    // A capture still muted at cueReady goes straight to the stop boundary's mute.
    allowed.insert({ cueReady, mutingInput });
    // Recovery resumes with a fresh muted start or at a revalidated cueReady; a failure can only stop;
    // a capture may be stopped before it starts.
    allowed.insert({ recovering, startingMutedIO });
    allowed.insert({ recovering, cueReady });
    allowed.insert({ failed, stopping });
    allowed.insert({ idle, stopping });
    return allowed;
}

} // namespace

TEST(AudioCaptureStateMachineTest, TransitionTableAllowsExactlyTheRuledMoves)
{
    const auto allowed = expectedTransitions();
    // The rules add up as 28 moves to failed or stopping, 12 to recovering, 10 new ones from the
    // path, 8 cue detours and 5 single moves.
    EXPECT_EQ(allowed.size(), 63u);
    size_t allowedCount = 0;
    for (auto from : allAudioCaptureLifecycleStates) {
        for (auto to : allAudioCaptureLifecycleStates) {
            // A fresh machine for each pair, since a successful move would change the starting
            // state of the next.
            AudioCaptureStateMachine machine { from };
            bool expected = allowed.contains({ from, to });
            std::string move = std::string(toString(from)) + " -> " + std::string(toString(to));
            if (expected) {
                EXPECT_NO_THROW(machine.transition(to)) << move;
                EXPECT_EQ(machine.state, to) << move;
                ++allowedCount;
            } else {
                // Caught by hand so that the error's value and text can both be compared; an
                // exception of another type escapes and fails the test.
                try {
                    machine.transition(to);
                    ADD_FAILURE() << "allowed " << move;
                } catch (const AudioCaptureStateTransitionError& error) {
                    EXPECT_EQ(error, AudioCaptureStateTransitionError::invalid(from, to)) << move;
                    EXPECT_EQ(std::string(error.what()), "Invalid audio capture transition: " + move);
                }
                EXPECT_EQ(machine.state, from) << move;
            }
        }
    }
    // Catches an expected move that the loops never tried, for example because its state is
    // missing from the list of all states.
    EXPECT_EQ(allowedCount, allowed.size());
    // The table needs an entry even for stopped, which allows no moves.
    EXPECT_EQ(AudioCaptureStateMachine::allowedTransitions().size(), allAudioCaptureLifecycleStates.size());
}

TEST(AudioCaptureStateMachineTest, NewMachineIsIdleAndRefusesToSkipTheStart)
{
    AudioCaptureStateMachine machine;
    EXPECT_EQ(machine.state, State::idle);
    try {
        machine.transition(State::recording);
        FAIL() << "idle -> recording was allowed";
    } catch (const AudioCaptureStateTransitionError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureStateTransitionError::Kind::invalid);
        EXPECT_EQ(error.from(), State::idle);
        EXPECT_EQ(error.to(), State::recording);
        EXPECT_STREQ(error.what(), "Invalid audio capture transition: idle -> recording");
    }
    EXPECT_EQ(machine.state, State::idle);

    // The refused move did no damage: the same machine can still take the route of a capture
    // stopped before it starts.
    machine.transition(State::stopping);
    machine.transition(State::stopped);
    EXPECT_EQ(machine.state, State::stopped);
}

TEST(AudioCaptureLifecycleStateTest, TextFormIsTheExactName)
{
    // These names are written out because the round trip below would also accept a misspelt name,
    // as long as both directions agreed on it.
    const std::map<State, std::string> names {
        { State::idle, "idle" },
        { State::startingMutedIO, "startingMutedIO" },
        { State::awaitingFirstMutedBuffer, "awaitingFirstMutedBuffer" },
        { State::cueReady, "cueReady" },
        { State::verifyingUnmutedInput, "verifyingUnmutedInput" },
        { State::failed, "failed" },
    };
    for (const auto& [state, name] : names)
        EXPECT_EQ(toString(state), name);

    std::set<std::string_view> distinct;
    for (auto state : allAudioCaptureLifecycleStates) {
        // Two states sharing a name would leave fewer than 18 entries in the set.
        distinct.insert(toString(state));
        EXPECT_EQ(audioCaptureLifecycleStateFromString(toString(state)), state);
    }
    EXPECT_EQ(distinct.size(), 18u);

    // Parsing is exact: a difference in case or a trailing space gives no state rather than the
    // nearest match.
    EXPECT_EQ(audioCaptureLifecycleStateFromString("CueReady"), std::nullopt);
    EXPECT_EQ(audioCaptureLifecycleStateFromString("cueready"), std::nullopt);
    EXPECT_EQ(audioCaptureLifecycleStateFromString(""), std::nullopt);
    EXPECT_EQ(audioCaptureLifecycleStateFromString("cueReady "), std::nullopt);
}
