// The process's keyboard and mouse sources: the X11 back ends when the display ($DISPLAY) opens,
// the in-process models otherwise (no display: nothing to listen to, and tests inject their own).

#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventMonitorsX11.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/EventTapHubX11.h"
#include "Platform/Events/HotKeyCenterModel.h"
#include "Platform/Events/HotKeyCenterX11.h"
#include "Platform/Permissions/PermissionStore.h"

namespace orvek::platform {

std::shared_ptr<HotKeyCenter> systemHotKeyCenter()
{
    static const std::shared_ptr<HotKeyCenter> center = []() -> std::shared_ptr<HotKeyCenter> {
        if (auto x11 = HotKeyCenterX11::create())
            return x11;
        return std::make_shared<HotKeyCenterModel>();
    }();
    return center;
}

std::shared_ptr<EventTapHub> systemEventTapHub()
{
    static const std::shared_ptr<EventTapHub> hub = []() -> std::shared_ptr<EventTapHub> {
        if (auto x11 = EventTapHubX11::create())
            return x11;
        return std::make_shared<EventTapHubModel>();
    }();
    return hub;
}

std::shared_ptr<EventMonitors> systemEventMonitors()
{
    static const std::shared_ptr<EventMonitors> monitors = []() -> std::shared_ptr<EventMonitors> {
        if (auto x11 = EventMonitorsX11::create(PermissionStore::process()))
            return x11;
        return std::make_shared<EventMonitorsModel>(PermissionStore::process());
    }();
    return monitors;
}

} // namespace orvek::platform
