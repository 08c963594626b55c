#pragma once

// Pure decisions over audio route snapshots.
//
// AudioRouteInputSemanticPolicy tells a running microphone capture whether a route change may have
// swapped the physical microphone under it. SystemOutputSuppressionPolicy tells the system-output
// mute path whether an output is private listening (headphones or a headset), which is left unmuted.
//
// Stateless functions; callable from any thread.

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

namespace AudioRouteInputSemanticPolicy {

// False only when the current default input is present, listed, alive, approved and has a finite
// positive rate and input channels, and it is the same device (id, UID, transport, rate within
// 0.5 Hz, input channels and terminals) that was listed and alive in the previous snapshot. No
// previous snapshot, or anything else, counts as a material change. Outputs play no part.
[[nodiscard]] bool materiallyChangesInput(
    const std::optional<AudioRouteSnapshot>& previous, const AudioRouteSnapshot& current);

} // namespace AudioRouteInputSemanticPolicy

namespace SystemOutputSuppressionPolicy {

// True when every output terminal is a private-listening terminal (headphones, USB headphones, USB
// headset) and, over Bluetooth, the output has an input companion. An empty terminal list is not
// private listening.
[[nodiscard]] bool shouldSkipSuppression(
    std::uint32_t transportType, const std::vector<std::uint32_t>& terminalTypes, bool hasBluetoothInputCompanion);

} // namespace SystemOutputSuppressionPolicy

} // namespace orvek
