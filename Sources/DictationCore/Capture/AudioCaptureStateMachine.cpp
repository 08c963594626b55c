/*
 * Moves a capture attempt from state to state, but only along pairs listed in one fixed table.
 * transition() finds the current state's row, looks for the target in it, and assigns the new
 * state only when both lookups succeed. Otherwise it throws an error that holds the refused pair
 * and a message built from it.
 */
#include "DictationCore/Capture/AudioCaptureStateMachine.h"

namespace orvek {

namespace {

std::string transitionErrorText(AudioCaptureLifecycleState from, AudioCaptureLifecycleState to)
{
    std::string text = "Invalid audio capture transition: ";
    text += toString(from);
    text += " -> ";
    text += toString(to);
    return text;
}

} // namespace

AudioCaptureStateTransitionError::AudioCaptureStateTransitionError(
    AudioCaptureLifecycleState from, AudioCaptureLifecycleState to)
    : platform::Error(transitionErrorText(from, to))
    , m_from(from)
    , m_to(to)
{
}

AudioCaptureStateTransitionError AudioCaptureStateTransitionError::invalid(
    AudioCaptureLifecycleState from, AudioCaptureLifecycleState to)
{
    return AudioCaptureStateTransitionError(from, to);
}

// Each row lists the direct successors of one state. Cue states return to the state that leads
// into them: after preparingStartCueRoute the attempt must pass through cueReady again before it
// can enter playingStartCue. Every state but stopping and stopped may go to stopping, and
// recovering rejoins the path at startingMutedIO or cueReady. A new state needs its own row, or it
// can never be left.
const AudioCaptureStateMachine::TransitionTable& AudioCaptureStateMachine::allowedTransitions()
{
    using enum AudioCaptureLifecycleState;
    // A function-local static: built once, thread-safe, on first use.
    static const TransitionTable table {
        { idle, { configuring, stopping } },
        { configuring, { startingMutedIO, failed, stopping } },
        { startingMutedIO, { awaitingFirstMutedBuffer, recovering, failed, stopping } },
        { awaitingFirstMutedBuffer, { settlingRoute, recovering, failed, stopping } },
        { settlingRoute, { cueReady, recovering, failed, stopping } },
        { cueReady,
            { preparingStartCueRoute, playingStartCue, unmutingInput, mutingInput, recovering, failed,
                stopping } },
        { preparingStartCueRoute, { cueReady, recovering, failed, stopping } },
        { playingStartCue, { cueReady, recovering, failed, stopping } },
        { unmutingInput, { verifyingUnmutedInput, recovering, failed, stopping } },
        { verifyingUnmutedInput, { recording, recovering, failed, stopping } },
        { recording, { mutingInput, recovering, failed, stopping } },
        { mutingInput, { preparingEndCueRoute, playingEndCue, stopping, recovering, failed } },
        { preparingEndCueRoute, { mutingInput, recovering, failed, stopping } },
        { playingEndCue, { mutingInput, stopping, recovering, failed } },
        { recovering, { startingMutedIO, cueReady, failed, stopping } },
        { failed, { stopping } },
        { stopping, { stopped } },
        { stopped, {} },
    };
    return table;
}

void AudioCaptureStateMachine::transition(AudioCaptureLifecycleState target)
{
    const auto& table = allowedTransitions();
    auto entry = table.find(state);
    // A state without an entry allows nothing.
    if (entry == table.end() || !entry->second.contains(target))
        throw AudioCaptureStateTransitionError::invalid(state, target);
    // Assigned last, so a throw above leaves the old state in place.
    state = target;
}

} // namespace orvek
