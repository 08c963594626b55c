#pragma once

// Guards around the platform audio calls that can raise an AudioObjectException instead of failing
// normally: removing a tap from a node, and playing, stopping or pausing a player.
//
// Each function makes its call and, when the call raises AudioObjectException, consumes it and returns
// an AudioCallGuardError describing it; nothing is rethrown. Exceptions of any other type are not
// caught. A caller logs a returned error and carries on as if the call had succeeded (a tap then
// counts as removed). Each function keeps its object alive for the duration of the call and runs on
// the caller's thread.

#include "Platform/AudioEngine/AudioNode.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/Core/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

// A raised exception turned into an error value. what() (also localizedDescription()) is the
// exception's reason, or the guard's fixed text when it had none; exceptionName() is the exception's
// name, or "NSException" when it had none.
class AudioCallGuardError : public platform::Error {
public:
    // The domain of every guard error.
    static constexpr const char* domain = "com.mivoscorp.orvek.audio-capture";

    // The code of each guarded call (8 is not used).
    enum class Code : std::int64_t {
        removeTap = 6,
        play = 7,
        stop = 9,
        pause = 10,
    };

    AudioCallGuardError(Code code, std::string localizedDescription, std::string exceptionName);

    Code code() const { return m_code; }
    std::string localizedDescription() const { return what(); }
    const std::string& exceptionName() const { return m_exceptionName; }

private:
    Code m_code;
    std::string m_exceptionName;
};

// Removes the tap on `bus` of `node`.
[[nodiscard]] std::optional<AudioCallGuardError> OrvekRemoveAudioTap(
    std::shared_ptr<platform::AudioNode> node, std::uint32_t bus);

// Starts playback. `didPlay` receives the player's own result (true when playback started), or false
// when the call raised.
[[nodiscard]] std::optional<AudioCallGuardError> OrvekPlayAudioPlayer(
    std::shared_ptr<platform::AudioPlayer> player, bool& didPlay);

// Stops playback.
[[nodiscard]] std::optional<AudioCallGuardError> OrvekStopAudioPlayer(
    std::shared_ptr<platform::AudioPlayer> player);

// Pauses playback.
[[nodiscard]] std::optional<AudioCallGuardError> OrvekPauseAudioPlayer(
    std::shared_ptr<platform::AudioPlayer> player);

} // namespace orvek
