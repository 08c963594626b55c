/*
 * Keeps key and mouse-down handlers under registration numbers and calls the matching ones when a
 * stroke or click is fired. The mutex guards the registrations, but handlers are copied out under
 * it and called after it is released, so a handler may add or remove monitors without deadlock.
 * Permission to listen is checked when a monitor outside the local scope is added, not when events
 * are fired.
 */
#include "DictationCore/Shortcuts/KeyMonitorHub.h"

#include <utility>

namespace orvek {

KeyMonitorHub::KeyMonitorHub()
    : KeyMonitorHub(platform::PermissionStore::memory())
{
}

KeyMonitorHub::KeyMonitorHub(std::shared_ptr<platform::PermissionStore> store)
    : m_permissions(std::move(store))
{
}

std::shared_ptr<KeyMonitorHub> KeyMonitorHub::shared()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const auto hub = std::make_shared<KeyMonitorHub>(platform::PermissionStore::process());
    return hub;
}

std::optional<KeyMonitorHub::Registration> KeyMonitorHub::add(Entry entry)
{
    // Asked before the hub's lock: the store has a lock (and a file) of its own.
    bool listens = entry.scope == Scope::local || m_permissions->isGranted(platform::StoredPermission::listenEvent);
    if (!listens)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // Numbers only count up, so a stale registration cannot remove a monitor added later.
    auto registration = m_next++;
    m_entries.emplace(registration, std::move(entry));
    return registration;
}

std::optional<KeyMonitorHub::Registration> KeyMonitorHub::addKeyMonitor(Scope scope, KeyHandler handler)
{
    Entry entry { Kind::key, scope };
    entry.key = std::move(handler);
    return add(std::move(entry));
}

std::optional<KeyMonitorHub::Registration> KeyMonitorHub::addMouseDownMonitor(Scope scope, MouseDownHandler handler)
{
    Entry entry { Kind::mouseDown, scope };
    entry.mouseDown = std::move(handler);
    return add(std::move(entry));
}

void KeyMonitorHub::remove(Registration registration)
{
    std::optional<Entry> removed;
    {
        std::lock_guard lock(m_mutex);
        // An unknown or already removed registration is ignored, so removing twice does no harm.
        if (auto found = m_entries.find(registration); found != m_entries.end()) {
            removed.emplace(std::move(found->second));
            m_entries.erase(found);
        }
    }
    // The handler (and what it holds) goes outside the lock.
}

void KeyMonitorHub::setListenEventAccess(bool granted)
{
    m_permissions->setGranted(platform::StoredPermission::listenEvent, granted);
}

std::vector<KeyMonitorHub::Entry> KeyMonitorHub::entries(Kind kind, Scope scope) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> matching;
    for (const auto& [registration, entry] : m_entries) {
        if (entry.kind == kind && entry.scope == scope)
            matching.push_back(entry);
    }
    return matching;
}

void KeyMonitorHub::fireKey(Scope scope, const KeyStroke& stroke)
{
    // Works on a snapshot: a monitor removed by an earlier handler in this round is still called,
    // and one added meanwhile waits for the next stroke.
    for (const auto& entry : entries(Kind::key, scope))
        entry.key(stroke);
}

void KeyMonitorHub::fireMouseDown(Scope scope)
{
    for (const auto& entry : entries(Kind::mouseDown, scope))
        entry.mouseDown();
}

std::size_t KeyMonitorHub::registrationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace orvek
