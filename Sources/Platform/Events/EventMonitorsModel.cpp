#include "Platform/Events/EventMonitorsModel.h"

#include <utility>

namespace orvek::platform {

EventMonitorsModel::EventMonitorsModel()
    : EventMonitorsModel(PermissionStore::memory())
{
}

EventMonitorsModel::EventMonitorsModel(std::shared_ptr<PermissionStore> permissions)
    : m_permissions(std::move(permissions))
{
}

EventMonitorToken EventMonitorsModel::add(Monitor monitor)
{
    std::lock_guard lock(m_mutex);
    auto identifier = m_nextIdentifier++;
    m_monitors.emplace(identifier, std::move(monitor));
    return { identifier };
}

EventMonitorToken EventMonitorsModel::addGlobalMonitor(std::uint64_t eventMask, GlobalHandler handler)
{
    return add({ true, eventMask, std::move(handler), {} });
}

EventMonitorToken EventMonitorsModel::addLocalMonitor(std::uint64_t eventMask, LocalHandler handler)
{
    return add({ false, eventMask, {}, std::move(handler) });
}

void EventMonitorsModel::removeMonitor(EventMonitorToken token)
{
    std::optional<Monitor> removed;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_monitors.find(token.identifier); found != m_monitors.end()) {
            removed.emplace(std::move(found->second));
            m_monitors.erase(found);
        }
    }
    // The handler, and what it holds, goes outside the lock.
}

bool EventMonitorsModel::preflightListenEventAccess() const
{
    return m_permissions->isGranted(StoredPermission::listenEvent);
}

std::vector<std::uint64_t> EventMonitorsModel::monitorsFor(bool global, ApplicationEventType type) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint64_t> identifiers;
    for (const auto& [identifier, monitor] : m_monitors) {
        if (monitor.global == global && (monitor.eventMask & eventMaskBit(type)) != 0)
            identifiers.push_back(identifier);
    }
    return identifiers;
}

std::optional<EventMonitorsModel::Monitor> EventMonitorsModel::monitor(std::uint64_t identifier) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_monitors.find(identifier);
    if (found == m_monitors.end())
        return std::nullopt;
    return found->second;
}

std::optional<ApplicationEvent> EventMonitorsModel::deliverToApplication(const ApplicationEvent& event)
{
    std::optional<ApplicationEvent> current = event;
    for (auto identifier : monitorsFor(false, event.type)) {
        auto local = monitor(identifier);
        if (!local || !local->localHandler)
            continue;
        current = local->localHandler(*current);
        if (!current)
            return std::nullopt;
    }
    return current;
}

void EventMonitorsModel::deliverToOtherApplication(const ApplicationEvent& event)
{
    // Asked before any lock of the model: the store has a lock (and a file) of its own.
    if (!preflightListenEventAccess())
        return;
    for (auto identifier : monitorsFor(true, event.type)) {
        if (auto global = monitor(identifier); global && global->globalHandler)
            global->globalHandler(event);
    }
}

std::size_t EventMonitorsModel::monitorCount() const
{
    std::lock_guard lock(m_mutex);
    return m_monitors.size();
}

std::size_t EventMonitorsModel::globalMonitorCount() const
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& [identifier, monitor] : m_monitors)
        count += monitor.global ? 1 : 0;
    return count;
}

} // namespace orvek::platform
