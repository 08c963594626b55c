/*
 * Compares and classifies plain snapshot values, with no state between calls. Both policies need
 * positive proof before they leave things as they are: an input counts as changed unless each
 * check shows the same sound device, and an output is suppressed unless each of its terminals is
 * known as private listening.
 */
#include "DictationCore/AudioOutput/AudioRoutePolicy.h"

#include "Platform/AudioHardware/FourCharCode.h"

#include <algorithm>
#include <cmath>

namespace orvek {

using platform::fourCC;

namespace {

bool isListed(const AudioRouteSnapshot& snapshot, std::uint32_t deviceID)
{
    const auto& ids = snapshot.availableDeviceIDs;
    return std::find(ids.begin(), ids.end(), deviceID) != ids.end();
}

bool isPrivateListeningTerminal(std::uint32_t code)
{
    // Headphones, USB headphones and the USB bidirectional headset.
    return code == fourCC("hdph") || code == 0x0302 || code == 0x0402;
}

} // namespace

bool AudioRouteInputSemanticPolicy::materiallyChangesInput(
    const std::optional<AudioRouteSnapshot>& previous, const AudioRouteSnapshot& current)
{
    if (!previous || !previous->defaultInputDevice || !current.defaultInputDevice)
        return true;
    const auto& before = *previous->defaultInputDevice;
    const auto& now = *current.defaultInputDevice;

    bool currentIsSound = isListed(current, now.id) && now.isAlive && std::isfinite(now.nominalSampleRate)
        && now.nominalSampleRate > 0 && now.inputChannelCount >= 1 && !now.microphoneSourceRejectionReason();
    if (!currentIsSound)
        return true;

    // The previous device needs no approval check of its own: UID, channel count, transport and
    // terminals, which decide approval, must all equal those of the approved current one. A rate
    // going from 48000 to 48000.4 still matches; 44100 to 48000 does not.
    bool sameMicrophone = isListed(*previous, before.id) && before.id == now.id && before.uid == now.uid
        && before.transportType == now.transportType && std::isfinite(before.nominalSampleRate)
        && std::fabs(before.nominalSampleRate - now.nominalSampleRate) < 0.5
        && before.inputChannelCount == now.inputChannelCount && before.inputTerminalTypes == now.inputTerminalTypes
        && before.isAlive;
    return !sameMicrophone;
}

bool SystemOutputSuppressionPolicy::shouldSkipSuppression(
    std::uint32_t transportType, const std::vector<std::uint32_t>& terminalTypes, bool hasBluetoothInputCompanion)
{
    // all_of is true for an empty list, so without this test an output with no known terminals
    // would pass as private.
    if (terminalTypes.empty())
        return false;
    if (!std::all_of(terminalTypes.begin(), terminalTypes.end(), isPrivateListeningTerminal))
        return false;
    // Over Bluetooth, headphones count as private listening only with an input companion.
    if (transportType == fourCC("blue") || transportType == fourCC("blea"))
        return hasBluetoothInputCompanion;
    return true;
}

} // namespace orvek
