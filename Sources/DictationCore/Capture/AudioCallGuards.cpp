/*
 * Runs four platform audio calls through one template, guarded, which turns a raised
 * AudioObjectException into a returned error and gives nullopt when the call completes. Each
 * public function adds only its code, its fallback text and a lambda making the call. The object
 * arrives as a shared_ptr by value, so it cannot be destroyed while its own call is running. A
 * non-null object is the caller's duty: the asserts check it only in builds that keep them.
 */
#include "DictationCore/Capture/AudioCallGuards.h"

#include "Platform/AudioEngine/AudioObjectException.h"

#include <cassert>
#include <utility>

namespace orvek {

AudioCallGuardError::AudioCallGuardError(
    Code code, std::string localizedDescription, std::string exceptionName)
    : platform::Error(localizedDescription)
    , m_code(code)
    , m_exceptionName(std::move(exceptionName))
{
}

namespace {

// Makes the call; an AudioObjectException it raises becomes the returned error, with the exception's
// reason (or `fixedText`) and name (or "NSException").
template <typename Call>
std::optional<AudioCallGuardError> guarded(AudioCallGuardError::Code code, const char* fixedText, Call&& call)
{
    try {
        call();
    } catch (const platform::AudioObjectException& raised) {
        return AudioCallGuardError(
            code, raised.reason().value_or(fixedText), raised.name().value_or("NSException"));
    }
    return std::nullopt;
}

} // namespace

std::optional<AudioCallGuardError> OrvekRemoveAudioTap(
    std::shared_ptr<platform::AudioNode> node, std::uint32_t bus)
{
    assert(node);
    return guarded(AudioCallGuardError::Code::removeTap, "AVAudioNode.removeTap raised an exception",
        [&] { node->removeTap(bus); });
}

std::optional<AudioCallGuardError> OrvekPlayAudioPlayer(
    std::shared_ptr<platform::AudioPlayer> player, bool& didPlay)
{
    assert(player);
    auto error = guarded(AudioCallGuardError::Code::play, "AVAudioPlayer.play raised an exception",
        [&] { didPlay = player->play(); });
    // When play() raises, the assignment inside the lambda never happens, so without this line
    // didPlay would keep whatever value the caller had left in it.
    if (error)
        didPlay = false;
    return error;
}

std::optional<AudioCallGuardError> OrvekStopAudioPlayer(std::shared_ptr<platform::AudioPlayer> player)
{
    assert(player);
    return guarded(
        AudioCallGuardError::Code::stop, "AVAudioPlayer.stop raised an exception", [&] { player->stop(); });
}

std::optional<AudioCallGuardError> OrvekPauseAudioPlayer(std::shared_ptr<platform::AudioPlayer> player)
{
    assert(player);
    return guarded(AudioCallGuardError::Code::pause, "AVAudioPlayer.pause raised an exception",
        [&] { player->pause(); });
}

} // namespace orvek
