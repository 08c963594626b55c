#pragma once

// Whether this process can really start audio input: the executor permission check's microphone
// test. A new minimal recorder (Microphone) is started without a file and stopped at once, whatever
// happened; the check passes when the start did not throw. Nothing is recorded and the input unit
// is released in every case.
//
// It therefore fails when the bridge's microphone word is not "granted", when there is no default
// input, when the input's format has a sample rate of 0 or no channel, or when the unit cannot be
// opened or started (the error is swallowed: the answer is only yes or no).
//
// defaultInputOpens() uses the given audio; processDefaultInputOpens() the process's own (the
// dictation facade's hardware and input units when the application configured them, else a
// connection of its own to the user's sound server for this one check; no server: false).
//
// Executors: blocking; any thread but the main loop (a sound server that stalls would stall the
// caller) and never the recorder's queue.

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioInputUnit.h"

#include <memory>

namespace orvek {

class MicrophoneOpenCheck {
public:
    MicrophoneOpenCheck() = delete;

    [[nodiscard]] static bool defaultInputOpens(
        std::shared_ptr<platform::AudioHardware> hardware, std::shared_ptr<platform::AudioInputUnitSystem> units);
    [[nodiscard]] static bool processDefaultInputOpens();
};

} // namespace orvek
