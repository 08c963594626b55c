#include "OrvekNative/Permissions/MicrophoneOpenCheck.h"

#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "DictationCore/Facade/DictationAPI.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/AudioHardware/AudioInputUnitPulse.h"

#include <string_view>

namespace orvek {

using namespace platform;

bool MicrophoneOpenCheck::defaultInputOpens(AudioHardware& hardware, std::shared_ptr<AudioInputUnitSystem> units)
{
    if (std::string_view(QZMicrophoneState()) != "granted" || !units)
        return false;
    auto device = readUInt32(hardware, audioSystemObject, { AudioSelector::defaultInputDevice, AudioScope::global, 0 });
    if (!device.succeeded() || device.value == audioObjectUnknown)
        return false;
    auto engine = PhysicalMicrophoneEngine::create(std::move(units));
    bool opened = false;
    try {
        engine->setDeviceID(device.value, std::nullopt, std::nullopt);
        auto format = engine->format(AudioUnitScope::input);
        if (format.sampleRate() > 0 && format.channelCount() > 0) {
            engine->installTap(format, [](const AudioPCMBuffer&, std::optional<std::uint64_t>) {});
            engine->prepare();
            engine->start();
            opened = true;
        }
    } catch (const std::exception&) {
        opened = false;
    }
    engine->stop();
    engine->reset();
    return opened;
}

bool MicrophoneOpenCheck::processDefaultInputOpens()
{
    auto facade = DictationAPI::environment();
    if (facade.audio.hardware && facade.inputUnits)
        return defaultInputOpens(*facade.audio.hardware, facade.inputUnits);
    try {
        auto hardware = AudioHardwarePulse::create();
        return defaultInputOpens(*hardware, std::make_shared<AudioInputUnitSystemPulse>(hardware));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace orvek
