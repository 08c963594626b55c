/*
 * Lists the audio input devices, changes the default one and reports device changes to the
 * facade's callers. Queries and selection each use a service from makeAudioService(), whereas
 * monitoring goes to the lifecycle object, whose start and stop are entered as actor calls. One
 * conversion serves both the one-off list and the monitoring reports, so both have the same JSON
 * shape.
 */
#include "DictationCore/Facade/AudioDeviceMonitoringLifecycle.h"
#include "DictationCore/Facade/DictationAPI.h"

#include "Platform/Async/Enter.h"

#include <utility>

namespace orvek {

using platform::Awaitable;
using platform::Json;

Awaitable<DeviceListSnapshot> DictationAPI::currentSnapshot()
{
    auto service = makeAudioService();
    co_return co_await platform::enter(service, [](CoreAudioService& s) { return s.captureSnapshot(); });
}

Json DictationAPI::deviceDictionaries(const DeviceListSnapshot& snapshot)
{
    auto devices = Json::array();
    for (const auto& device : snapshot.inputDevices) {
        // Compared by id: with default id 42, devices 41 and 42 get false and true. Without a
        // default device every entry gets false.
        const bool isDefault = snapshot.defaultInputDevice && snapshot.defaultInputDevice->id == device.id;
        devices.push_back(Json {
            { "id", static_cast<std::uint64_t>(device.id) },
            { "name", device.name },
            { "uid", device.uid },
            { "inputChannelCount", device.inputChannelCount },
            { "isVirtual", device.isVirtual },
            { "isDefault", isDefault },
        });
    }
    return devices;
}

Awaitable<Json> DictationAPI::listAudioDevices()
{
    co_return deviceDictionaries(co_await currentSnapshot());
}

Awaitable<bool> DictationAPI::setAudioDevice(std::string uid)
{
    auto service = makeAudioService();
    auto select = [uid](CoreAudioService& s) { return s.setDefaultInputDevice(uid); };
    // Only exceptions derived from std::exception become false; others reach the caller.
    try {
        co_await platform::enter(service, select);
    } catch (const std::exception&) {
        // Device not found or refused by the system: the caller only learns that it failed.
        co_return false;
    }
    co_return true;
}

Awaitable<std::optional<std::string>> DictationAPI::getDefaultInputDeviceName()
{
    auto snapshot = co_await currentSnapshot();
    // An empty optional means there is no default input, which differs from a device whose name is
    // empty.
    if (!snapshot.defaultInputDevice)
        co_return std::nullopt;
    co_return snapshot.defaultInputDevice->name;
}

// Also returns false when a newer start or stop overtook this one, not just when monitoring could
// not begin.
Awaitable<bool> DictationAPI::startAudioDeviceMonitoringWith(std::function<void(Json)> emit)
{
    auto lifecycle = audioDeviceMonitorLifecycle();
    auto start = [emit = std::move(emit)](AudioDeviceMonitoringLifecycle& l) {
        // The inner callback takes its own copy of emit because reports go on after this coroutine
        // and its lambda are gone.
        return l.start([emit](const DeviceListSnapshot& snapshot) { emit(deviceDictionaries(snapshot)); });
    };
    co_return co_await platform::enter(lifecycle, start);
}

Awaitable<void> DictationAPI::stopAudioDeviceMonitoring()
{
    auto lifecycle = audioDeviceMonitorLifecycle();
    co_await platform::enter(lifecycle, [](AudioDeviceMonitoringLifecycle& l) { return l.stop(); });
}

} // namespace orvek
