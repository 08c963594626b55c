#include "DictationCore/Facade/DictationAPI.h"

#include "DictationCore/Shortcuts/KeyMonitors.h"
#include "DictationCore/Shortcuts/RendererBridge.h"

#include <mutex>
#include <utility>

namespace orvek {

using platform::Json;

namespace {

// The facade's key-monitor slots. One mutex guards them and the renderer bridge's handler that
// the double tap installs, so that calls from several threads cannot race; a monitor is created,
// released or called, and an emit called, only outside it.
struct KeyMonitorSlots {
    std::mutex mutex;
    std::shared_ptr<ModifierDoubleTapEventTapMonitor> doubleTapEventTapMonitor;
    std::shared_ptr<ModifierDoubleTapMonitor> doubleTapMonitor;
    std::shared_ptr<QuickAccessMonitor> quickAccessMonitor;
    std::shared_ptr<ActionShortcutHoldMonitor> actionShortcutHoldMonitor;
};

KeyMonitorSlots& slots()
{
    static auto* slots = new KeyMonitorSlots;
    return *slots;
}

// Puts `monitor` into a slot and returns what was there; the caller lets that go after the lock.
template <typename Monitor>
std::shared_ptr<Monitor> exchangeSlot(std::shared_ptr<Monitor> KeyMonitorSlots::*slot, std::shared_ptr<Monitor> monitor)
{
    auto& current = slots();
    std::lock_guard lock(current.mutex);
    return std::exchange(current.*slot, std::move(monitor));
}

// Installs the renderer bridge's handler (an empty one removes it) and releases both double-tap
// slots, together under the lock; what they held goes after it.
void replaceDoubleTap(RendererBridge::EventHandler handler)
{
    auto& current = slots();
    RendererBridge::EventHandler previousHandler;
    std::shared_ptr<ModifierDoubleTapEventTapMonitor> previousTap;
    std::shared_ptr<ModifierDoubleTapMonitor> previousMonitor;
    std::lock_guard lock(current.mutex);
    previousHandler = RendererBridge::shared().setOnEvent(std::move(handler));
    previousTap = std::exchange(current.doubleTapEventTapMonitor, nullptr);
    previousMonitor = std::exchange(current.doubleTapMonitor, nullptr);
    // The lock, declared last, is released before the previous values are destroyed.
}

std::shared_ptr<platform::EventMonitors> eventMonitorsOf(const DictationAPIEnvironment& environment)
{
    return environment.eventMonitors ? environment.eventMonitors : platform::systemEventMonitors();
}

std::shared_ptr<platform::EventTapHub> tapsOf(const DictationAPIEnvironment& environment)
{
    return environment.eventTaps ? environment.eventTaps : platform::systemEventTapHub();
}

} // namespace

bool DictationAPI::startModifierDoubleTap(DoubleTapEmit emit)
{
    auto wrapper = [emit = std::move(emit)](const std::string& name, const std::optional<std::string>& side) {
        startInputWarmUp();
        if (emit)
            emit(name, side);
    };
    auto handler = [wrapper](const std::string& event, const Json& payload) {
        if (event != "onDoubleTapModifierDetected")
            return;
        std::string modifier;
        std::optional<std::string> side;
        if (payload.is_object()) {
            if (auto found = payload.find("modifier"); found != payload.end() && found->is_string())
                modifier = found->get<std::string>();
            if (auto found = payload.find("side"); found != payload.end() && found->is_string())
                side = found->get<std::string>();
        }
        wrapper(modifier, side);
    };

    replaceDoubleTap(handler);

    auto services = environment();
    auto monitor = ModifierDoubleTapEventTapMonitor::create(tapsOf(services), *services.accessibility.trust, wrapper);
    if (!monitor)
        return false;
    exchangeSlot(&KeyMonitorSlots::doubleTapEventTapMonitor, std::move(monitor));
    return true;
}

void DictationAPI::stopModifierDoubleTap()
{
    replaceDoubleTap({});
}

void DictationAPI::startQuickAccessMonitor(
    std::function<void(const Json&)> onKey, std::function<void()> onOutsideClick, bool forwardKeys)
{
    stopQuickAccessMonitor();
    auto monitor = QuickAccessMonitor::create(
        eventMonitorsOf(environment()), std::move(onKey), std::move(onOutsideClick), forwardKeys);
    exchangeSlot(&KeyMonitorSlots::quickAccessMonitor, std::move(monitor));
}

void DictationAPI::stopQuickAccessMonitor()
{
    exchangeSlot<QuickAccessMonitor>(&KeyMonitorSlots::quickAccessMonitor, nullptr);
}

bool DictationAPI::startActionShortcutHold(std::function<void(const Json&)> emit)
{
    stopActionShortcutHold();
    auto wrapper = [emit = std::move(emit)](const Json& event) {
        if (auto phase = event.find("phase"); phase != event.end() && phase->is_string() && *phase == "holdStart")
            startInputWarmUp();
        if (emit)
            emit(event);
    };
    auto services = environment();
    auto monitor = ActionShortcutHoldMonitor::create(tapsOf(services), *services.accessibility.trust, std::move(wrapper));
    if (!monitor)
        return false;
    exchangeSlot(&KeyMonitorSlots::actionShortcutHoldMonitor, std::move(monitor));
    return true;
}

void DictationAPI::stopActionShortcutHold()
{
    exchangeSlot<ActionShortcutHoldMonitor>(&KeyMonitorSlots::actionShortcutHoldMonitor, nullptr);
}

void DictationAPI::setActionShortcutKeys(Json bindings)
{
    std::shared_ptr<ActionShortcutHoldMonitor> monitor;
    {
        auto& current = slots();
        std::lock_guard lock(current.mutex);
        monitor = current.actionShortcutHoldMonitor;
    }
    // Without a running monitor the bindings are not kept for a later start.
    if (monitor)
        monitor->setWatchedKeys(std::move(bindings));
}

} // namespace orvek
