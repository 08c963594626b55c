#pragma once

// Where a capture attempt is in its life. The text form of each state is exactly its name; the
// capture names its current state that way in diagnostic events and status output.

#include <array>
#include <optional>
#include <string_view>

namespace orvek {

enum class AudioCaptureLifecycleState {
    idle,
    configuring,
    startingMutedIO,
    awaitingFirstMutedBuffer,
    settlingRoute,
    cueReady,
    preparingStartCueRoute,
    playingStartCue,
    unmutingInput,
    verifyingUnmutedInput,
    recording,
    mutingInput,
    preparingEndCueRoute,
    playingEndCue,
    recovering,
    stopping,
    stopped,
    failed,
};

// Every state, in declaration order.
inline constexpr std::array<AudioCaptureLifecycleState, 18> allAudioCaptureLifecycleStates {
    AudioCaptureLifecycleState::idle,
    AudioCaptureLifecycleState::configuring,
    AudioCaptureLifecycleState::startingMutedIO,
    AudioCaptureLifecycleState::awaitingFirstMutedBuffer,
    AudioCaptureLifecycleState::settlingRoute,
    AudioCaptureLifecycleState::cueReady,
    AudioCaptureLifecycleState::preparingStartCueRoute,
    AudioCaptureLifecycleState::playingStartCue,
    AudioCaptureLifecycleState::unmutingInput,
    AudioCaptureLifecycleState::verifyingUnmutedInput,
    AudioCaptureLifecycleState::recording,
    AudioCaptureLifecycleState::mutingInput,
    AudioCaptureLifecycleState::preparingEndCueRoute,
    AudioCaptureLifecycleState::playingEndCue,
    AudioCaptureLifecycleState::recovering,
    AudioCaptureLifecycleState::stopping,
    AudioCaptureLifecycleState::stopped,
    AudioCaptureLifecycleState::failed,
};

// The state's text form (its name).
[[nodiscard]] std::string_view toString(AudioCaptureLifecycleState state);

// The state whose name is exactly `text` (case-sensitive); none for any other text.
[[nodiscard]] std::optional<AudioCaptureLifecycleState> audioCaptureLifecycleStateFromString(
    std::string_view text);

} // namespace orvek
