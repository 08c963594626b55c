#pragma once

// The in-process event monitors: the session's keyboard and mouse buttons as tests drive them.
//
// deliverToApplication() plays an event aimed at this application: it runs through the local
// monitors of its type, in the order they were added, and comes out as what reaches the window
// (nothing when a monitor dropped it). deliverToOtherApplication() plays an event aimed at another
// application: every global monitor of its type sees it, in the order they were added; while
// listen-event access is missing, none does.
//
// Listen-event access is the listen-event kind of a permission store: the process's monitors read
// the process's store, a model made by a test a memory store of its own (granted until the test
// withdraws it), or the store it is given.
//
// Handlers run on the delivering thread without the model's lock held, so they may add and remove
// monitors; each monitor is looked up again just before its call, so one removed meanwhile is
// skipped and one added meanwhile waits for the next event.
//
// Executors: the main loop (the model also locks its tables).

#include "Platform/Events/EventMonitors.h"
#include "Platform/Permissions/PermissionStore.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace orvek::platform {

class EventMonitorsModel final : public EventMonitors {
public:
    // Over a memory permission store of its own.
    EventMonitorsModel();
    explicit EventMonitorsModel(std::shared_ptr<PermissionStore> permissions);

    [[nodiscard]] EventMonitorToken addGlobalMonitor(std::uint64_t eventMask, GlobalHandler handler) override;
    [[nodiscard]] EventMonitorToken addLocalMonitor(std::uint64_t eventMask, LocalHandler handler) override;
    void removeMonitor(EventMonitorToken token) override;
    [[nodiscard]] bool preflightListenEventAccess() const override;

    // The event the application's window receives, nothing when a local monitor dropped it.
    std::optional<ApplicationEvent> deliverToApplication(const ApplicationEvent& event) override;
    void deliverToOtherApplication(const ApplicationEvent& event);

    [[nodiscard]] const std::shared_ptr<PermissionStore>& permissions() const { return m_permissions; }
    // Monitors added and not removed.
    [[nodiscard]] std::size_t monitorCount() const;
    [[nodiscard]] std::size_t globalMonitorCount() const;

private:
    struct Monitor {
        bool global = false;
        std::uint64_t eventMask = 0;
        GlobalHandler globalHandler;
        LocalHandler localHandler;
    };

    EventMonitorToken add(Monitor monitor);
    // The identifiers of the monitors of one scope that take `type`, in the order they were added.
    [[nodiscard]] std::vector<std::uint64_t> monitorsFor(bool global, ApplicationEventType type) const;
    // The monitor, when it is still there.
    [[nodiscard]] std::optional<Monitor> monitor(std::uint64_t identifier) const;

    const std::shared_ptr<PermissionStore> m_permissions;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Monitor> m_monitors; // a newer monitor has a higher identifier
    std::uint64_t m_nextIdentifier = 1;
};

} // namespace orvek::platform
