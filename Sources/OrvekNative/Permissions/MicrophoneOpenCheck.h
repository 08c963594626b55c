#pragma once

// Whether this process can really start audio input: the default input device is opened through
// a hardware input unit (PhysicalMicrophoneEngine), started, stopped and closed again. Nothing is
// recorded; the unit is released in every case.
//
// The check fails when the bridge's microphone word is not "granted", when there is no default
// input, when the input's format has a sample rate of 0 or no channel, or when any step of the
// open fails (the engine's error is swallowed: the answer is only yes or no).
//
// processDefaultInputOpens() checks the process's own audio: the dictation facade's hardware and
// input units when the application configured them, else a connection of its own to the user's
// sound server for this one check (no server: false).
//
// Executors: blocking; any thread but the main loop (a sound server that stalls would stall the
// caller). The input unit is used from the calling thread only.

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioInputUnit.h"

#include <memory>

namespace orvek {

class MicrophoneOpenCheck {
public:
    MicrophoneOpenCheck() = delete;

    [[nodiscard]] static bool defaultInputOpens(
        platform::AudioHardware& hardware, std::shared_ptr<platform::AudioInputUnitSystem> units);
    [[nodiscard]] static bool processDefaultInputOpens();
};

} // namespace orvek
