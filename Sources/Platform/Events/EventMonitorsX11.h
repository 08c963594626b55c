#pragma once

// The application's event monitors on a real X server.
//
// Global monitors get mouse-button presses of the whole session from a listen-only recording
// (InputRecordX11.h) delivered on the main loop: button 1 is a left, button 3 a right and buttons 2, 8
// and 9 an other mouse down (4 to 7 are wheel steps, not clicks), with the modifier flags of the
// moment and the root position flipped once into the global coordinates of ScreenGeometry.h
// (toGlobal(), X11Geometry.h). A press on a top-level window of this process is the application's
// own event, not a global one, and is skipped. X11 shows this process no keys of other
// applications: global key monitors get nothing. Global monitors see events only while
// listen-event access is granted (the process's permission store).
//
// Local monitors, their order and removal are kept as the model keeps them (EventMonitorsModel.h);
// the window layer hands the application's own events to deliverToApplication().
//
// Executors: the main loop.

#include "Platform/Events/EventMonitors.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

class PermissionStore;

class EventMonitorsX11 final : public EventMonitors {
public:
    // Nothing when the display (nothing: $DISPLAY) cannot be opened or lacks RECORD.
    [[nodiscard]] static std::shared_ptr<EventMonitorsX11> create(
        std::shared_ptr<PermissionStore> permissions, const std::optional<std::string>& display = std::nullopt);
    ~EventMonitorsX11() override;

    [[nodiscard]] EventMonitorToken addGlobalMonitor(std::uint64_t eventMask, GlobalHandler handler) override;
    [[nodiscard]] EventMonitorToken addLocalMonitor(std::uint64_t eventMask, LocalHandler handler) override;
    void removeMonitor(EventMonitorToken token) override;
    [[nodiscard]] bool preflightListenEventAccess() const override;

    // The event the application's window receives, nothing when a local monitor dropped it.
    std::optional<ApplicationEvent> deliverToApplication(const ApplicationEvent& event) override;

    struct Impl;

private:
    explicit EventMonitorsX11(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform
