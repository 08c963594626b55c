#pragma once

// The lifecycle state machine of one capture attempt.
//
// It records where the attempt is and refuses every move that its fixed table of allowed transitions
// does not list. A plain value with no threads, clocks or side effects and no locking of its own: it
// belongs to one capture and is used only on that capture's executor. The table is shared by the
// whole process, built once on first use (safe from any thread) and never changed.

#include "DictationCore/Capture/AudioCaptureLifecycleState.h"
#include "Platform/Core/Error.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orvek {

// A transition the table does not allow. Its one case, invalid(from, to), carries the current state
// and the refused target; what() is "Invalid audio capture transition: <from> -> <to>".
class AudioCaptureStateTransitionError : public platform::Error {
public:
    enum class Kind { invalid };

    static AudioCaptureStateTransitionError invalid(
        AudioCaptureLifecycleState from, AudioCaptureLifecycleState to);

    Kind kind() const { return Kind::invalid; }
    AudioCaptureLifecycleState from() const { return m_from; }
    AudioCaptureLifecycleState to() const { return m_to; }

    bool operator==(const AudioCaptureStateTransitionError& other) const
    {
        return m_from == other.m_from && m_to == other.m_to;
    }

private:
    AudioCaptureStateTransitionError(AudioCaptureLifecycleState from, AudioCaptureLifecycleState to);

    AudioCaptureLifecycleState m_from;
    AudioCaptureLifecycleState m_to;
};

struct AudioCaptureStateMachine {
    using TransitionTable
        = std::unordered_map<AudioCaptureLifecycleState, std::unordered_set<AudioCaptureLifecycleState>>;

    AudioCaptureLifecycleState state = AudioCaptureLifecycleState::idle;

    // Moves to `target` when the current state allows it; otherwise leaves the state unchanged and
    // throws AudioCaptureStateTransitionError::invalid(state, target). No state may move to itself
    // and `stopped` is final.
    void transition(AudioCaptureLifecycleState target);

    // The process-wide table from each state to the set of states it may move to.
    static const TransitionTable& allowedTransitions();
};

} // namespace orvek
