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

std::shared_ptr<KeyMonitorHub> hubOf(const DictationAPIEnvironment& environment)
{
    return environment.keyMonitors ? environment.keyMonitors : KeyMonitorHub::shared();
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

    auto& current = slots();
    RendererBridge::EventHandler previousHandler;
    std::shared_ptr<ModifierDoubleTapEventTapMonitor> previousTap;
    std::shared_ptr<ModifierDoubleTapMonitor> previousMonitor;
    {
        std::lock_guard lock(current.mutex);
        previousHandler = RendererBridge::shared().setOnEvent(handler);
        previousTap = std::exchange(current.doubleTapEventTapMonitor, nullptr);
        previousMonitor = std::exchange(current.doubleTapMonitor, nullptr);
    }
    // Released outside the lock: a monitor's teardown may call back into the event system.
    previousTap.reset();
    previousMonitor.reset();

    auto services = environment();
    auto monitor = ModifierDoubleTapEventTapMonitor::create(hubOf(services), *services.accessibility.trust, wrapper);
    if (!monitor)
        return false;
    std::lock_guard lock(current.mutex);
    previousTap = std::exchange(current.doubleTapEventTapMonitor, std::move(monitor));
    return true;
}

void DictationAPI::stopModifierDoubleTap()
{
    auto& current = slots();
    RendererBridge::EventHandler previousHandler;
    std::shared_ptr<ModifierDoubleTapEventTapMonitor> previousTap;
    std::shared_ptr<ModifierDoubleTapMonitor> previousMonitor;
    {
        std::lock_guard lock(current.mutex);
        previousTap = std::exchange(current.doubleTapEventTapMonitor, nullptr);
        previousMonitor = std::exchange(current.doubleTapMonitor, nullptr);
        previousHandler = RendererBridge::shared().setOnEvent({});
    }
}

void DictationAPI::startQuickAccessMonitor(
    std::function<void(const Json&)> onKey, std::function<void()> onOutsideClick, bool forwardKeys)
{
    auto& current = slots();
    std::shared_ptr<QuickAccessMonitor> previous;
    {
        std::lock_guard lock(current.mutex);
        previous = std::exchange(current.quickAccessMonitor, nullptr);
    }
    previous.reset();
    auto monitor = std::make_shared<QuickAccessMonitor>(
        hubOf(environment()), std::move(onKey), std::move(onOutsideClick), forwardKeys);
    monitor->installMonitors();
    std::lock_guard lock(current.mutex);
    previous = std::exchange(current.quickAccessMonitor, std::move(monitor));
}

void DictationAPI::stopQuickAccessMonitor()
{
    auto& current = slots();
    std::shared_ptr<QuickAccessMonitor> previous;
    std::lock_guard lock(current.mutex);
    previous = std::exchange(current.quickAccessMonitor, nullptr);
    // `previous` is released after the lock (destroyed in reverse order of declaration).
}

bool DictationAPI::startActionShortcutHold(std::function<void(const Json&)> emit)
{
    auto& current = slots();
    std::shared_ptr<ActionShortcutHoldMonitor> previous;
    {
        std::lock_guard lock(current.mutex);
        previous = std::exchange(current.actionShortcutHoldMonitor, nullptr);
    }
    previous.reset();
    auto wrapper = [emit = std::move(emit)](const Json& event) {
        if (auto phase = event.find("phase"); phase != event.end() && phase->is_string() && *phase == "holdStart")
            startInputWarmUp();
        if (emit)
            emit(event);
    };
    auto services = environment();
    auto monitor = ActionShortcutHoldMonitor::create(hubOf(services), *services.accessibility.trust, std::move(wrapper));
    if (!monitor)
        return false;
    std::lock_guard lock(current.mutex);
    previous = std::exchange(current.actionShortcutHoldMonitor, std::move(monitor));
    return true;
}

void DictationAPI::stopActionShortcutHold()
{
    auto& current = slots();
    std::shared_ptr<ActionShortcutHoldMonitor> previous;
    std::lock_guard lock(current.mutex);
    previous = std::exchange(current.actionShortcutHoldMonitor, nullptr);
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
