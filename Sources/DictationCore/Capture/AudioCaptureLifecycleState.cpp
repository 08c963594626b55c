/*
 * Converts lifecycle states to their text names and back. The parser has no table of its own: it
 * compares the input with what toString() gives for each listed state, so the two directions
 * cannot disagree.
 */
#include "DictationCore/Capture/AudioCaptureLifecycleState.h"

#include <cassert>

namespace orvek {

std::string_view toString(AudioCaptureLifecycleState state)
{
    using enum AudioCaptureLifecycleState;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a newly added state.
    switch (state) {
    case idle:
        return "idle";
    case configuring:
        return "configuring";
    case startingMutedIO:
        return "startingMutedIO";
    case awaitingFirstMutedBuffer:
        return "awaitingFirstMutedBuffer";
    case settlingRoute:
        return "settlingRoute";
    case cueReady:
        return "cueReady";
    case preparingStartCueRoute:
        return "preparingStartCueRoute";
    case playingStartCue:
        return "playingStartCue";
    case unmutingInput:
        return "unmutingInput";
    case verifyingUnmutedInput:
        return "verifyingUnmutedInput";
    case recording:
        return "recording";
    case mutingInput:
        return "mutingInput";
    case preparingEndCueRoute:
        return "preparingEndCueRoute";
    case playingEndCue:
        return "playingEndCue";
    case recovering:
        return "recovering";
    case stopping:
        return "stopping";
    case stopped:
        return "stopped";
    case failed:
        return "failed";
    }
    assert(false && "unknown lifecycle state");
    return {};
}

std::optional<AudioCaptureLifecycleState> audioCaptureLifecycleStateFromString(std::string_view text)
{
    // A new state must also join this array, or its name would not parse. Empty text matches
    // nothing, since each listed state has a non-empty name.
    for (auto state : allAudioCaptureLifecycleStates) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

} // namespace orvek
