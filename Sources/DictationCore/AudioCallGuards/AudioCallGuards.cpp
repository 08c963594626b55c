/*
 * Runs removeTap, play, stop and pause on platform audio objects and turns a raised
 * AudioObjectException into a returned AudioCallGuardError. An empty optional means the call came
 * back without raising. Exceptions of other types are not caught here and reach the caller.
 */
#include "DictationCore/AudioCallGuards/AudioCallGuards.h"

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

AudioCallGuardError errorFor(
    const platform::AudioObjectException& raised, AudioCallGuardError::Code code, const char* fixedText)
{
    // Reason and name are each replaced only when absent: a removeTap exception with neither
    // yields "AVAudioNode.removeTap raised an exception" and "NSException", while a present but
    // empty string is kept.
    return AudioCallGuardError(
        code, raised.reason().value_or(fixedText), raised.name().value_or("NSException"));
}

} // namespace

std::optional<AudioCallGuardError> OrvekRemoveAudioTap(
    std::shared_ptr<platform::AudioNode> node, std::uint32_t bus)
{
    assert(node);
    try {
        node->removeTap(bus);
    } catch (const platform::AudioObjectException& raised) {
        return errorFor(
            raised, AudioCallGuardError::Code::removeTap, "AVAudioNode.removeTap raised an exception");
    }
    return std::nullopt;
}

std::optional<AudioCallGuardError> OrvekPlayAudioPlayer(
    std::shared_ptr<platform::AudioPlayer> player, bool& didPlay)
{
    assert(player);
    try {
        // A false result without an exception still returns an empty optional, so callers must
        // check didPlay as well as the returned error.
        didPlay = player->play();
    } catch (const platform::AudioObjectException& raised) {
        // When play() throws, the assignment above never happens; without this line didPlay would
        // keep whatever the caller had in it.
        didPlay = false;
        return errorFor(raised, AudioCallGuardError::Code::play, "AVAudioPlayer.play raised an exception");
    }
    return std::nullopt;
}

std::optional<AudioCallGuardError> OrvekStopAudioPlayer(std::shared_ptr<platform::AudioPlayer> player)
{
    assert(player);
    try {
        player->stop();
    } catch (const platform::AudioObjectException& raised) {
        return errorFor(raised, AudioCallGuardError::Code::stop, "AVAudioPlayer.stop raised an exception");
    }
    return std::nullopt;
}

std::optional<AudioCallGuardError> OrvekPauseAudioPlayer(std::shared_ptr<platform::AudioPlayer> player)
{
    assert(player);
    try {
        player->pause();
    } catch (const platform::AudioObjectException& raised) {
        return errorFor(raised, AudioCallGuardError::Code::pause, "AVAudioPlayer.pause raised an exception");
    }
    return std::nullopt;
}

} // namespace orvek
