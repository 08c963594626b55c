#pragma once

// The session's keyboard and mouse event monitors that the dictation module's quick-access
// monitor attaches to: global monitors (which need listen-event access) and monitors local to this
// process. (The session's event taps are Platform/Events/EventTapHub.h.)
//
// There is no event-monitor back end on this system, so the hub is an in-process model: tests (and
// nothing else) fire the events a monitor would receive (a key or a mouse-down), and the hub hands
// each to every registration of that kind and scope. Listen-event access can be withdrawn to drive
// the monitors' failure paths.
//
// Listen-event access is the listen-event kind of a permission store (Platform/Permissions), not a
// switch of the hub: the process's hub reads the process's store, a hub made by a test a memory
// store of its own (granted until withdrawn).
//
// Handlers run on the firing thread, outside the hub's lock, so a handler may register or remove
// registrations. A removed registration gets no later event (one being delivered may complete).
//
// Executors: any thread (one mutex).

#include "Platform/Json/Json.h"
#include "Platform/Permissions/PermissionStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class KeyMonitorHub {
public:
    enum class Scope { global, local };
    using Registration = std::uint64_t;

    // A key press or release as an event monitor sees it.
    struct KeyStroke {
        std::string key; // the readable key name
        std::uint16_t keyCode = 0;
        std::vector<std::string> modifiers;
        bool keyUp = false;
        bool isRepeat = false;
    };
    using KeyHandler = std::function<void(const KeyStroke&)>;
    using MouseDownHandler = std::function<void()>;

    // A hub over a memory store of its own.
    KeyMonitorHub();
    // A hub whose listen-event access is that of `store`.
    explicit KeyMonitorHub(std::shared_ptr<platform::PermissionStore> store);

    // The process's hub.
    [[nodiscard]] static std::shared_ptr<KeyMonitorHub> shared();

    // Event monitors; nothing for a global one without listen-event access.
    [[nodiscard]] std::optional<Registration> addKeyMonitor(Scope scope, KeyHandler handler);
    [[nodiscard]] std::optional<Registration> addMouseDownMonitor(Scope scope, MouseDownHandler handler);
    void remove(Registration registration);

    // Writes the store's listen-event kind.
    void setListenEventAccess(bool granted);

    // Events, delivered to every registration of the kind and scope.
    void fireKey(Scope scope, const KeyStroke& stroke);
    void fireMouseDown(Scope scope);

    // How many registrations are live.
    [[nodiscard]] std::size_t registrationCount() const;

private:
    enum class Kind { key, mouseDown };
    // One registration: its kind and scope, and the handler of that kind.
    struct Entry {
        Entry(Kind kind, Scope scope)
            : kind(kind)
            , scope(scope)
        {
        }

        Kind kind;
        Scope scope;
        KeyHandler key;
        MouseDownHandler mouseDown;
    };

    std::optional<Registration> add(Entry entry);
    // The entries of a kind and scope, copied under the lock.
    [[nodiscard]] std::vector<Entry> entries(Kind kind, Scope scope) const;

    mutable std::mutex m_mutex;
    std::map<Registration, Entry> m_entries;
    Registration m_next = 1;
    const std::shared_ptr<platform::PermissionStore> m_permissions;
};

} // namespace orvek
