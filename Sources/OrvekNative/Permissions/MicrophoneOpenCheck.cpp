/*
 * Tests whether the default microphone can be started by starting it briefly and stopping it
 * again, with either the given audio systems or a default environment.
 */
#include "OrvekNative/Permissions/MicrophoneOpenCheck.h"

#include "OrvekNative/Audio/Microphone.h"

namespace orvek {

namespace {

bool microphoneStarts(Microphone::Environment environment)
{
    Microphone microphone(std::move(environment));
    bool started = false;
    try {
        microphone.start(std::nullopt);
        started = true;
    } catch (const std::exception&) {
        started = false;
    }
    // Runs after a failed start as well, so both outcomes leave through the same stop before the
    // object is destroyed.
    microphone.stop();
    return started;
}

} // namespace

bool MicrophoneOpenCheck::defaultInputOpens(
    std::shared_ptr<platform::AudioHardware> hardware, std::shared_ptr<platform::AudioInputUnitSystem> units)
{
    Microphone::Environment environment;
    environment.hardware = std::move(hardware);
    environment.units = std::move(units);
    return microphoneStarts(std::move(environment));
}

bool MicrophoneOpenCheck::processDefaultInputOpens()
{
    return microphoneStarts({});
}

} // namespace orvek
