#pragma once

// The global key monitors of the dictation module, attached to the session's event sources
// (KeyMonitorHub):
//
//   - ModifierDoubleTapEventTapMonitor: a session event tap that reports a modifier key tapped
//     twice as emit(name, side). Made only when the process is trusted for accessibility and the
//     tap can be created.
//   - ModifierDoubleTapMonitor: the event-monitor variant of the double tap (its monitors and the
//     time of the last tap); kept for the facade's slot, never made.
//   - QuickAccessMonitor: with forwardKeys, a global (only with listen-event access) and a local
//     key monitor that report each key as {"key", "keyCode", "modifiers", "phase" ("holdEnd" for a
//     release, else "holdStart"), "isRepeat", "windowIdentifier": "quickAccess"}; always a global
//     (same condition) and a local mouse-down monitor that call onMouseDown.
//   - ActionShortcutHoldMonitor: a session event tap that reports each phase of a watched binding
//     as {"shortcutId", "phase" ("holdStart", "holdEnd" or "cancel"), and "modifier" and "side"
//     when the binding's key is a modifier (with a side)}. Made under the same conditions as the
//     double-tap tap. setWatchedKeys() replaces the bindings ({"shortcutId", "key", "modifiers":
//     [{"modifier", "side"}]}); a phase of a binding not watched is not reported.
//
// Destroying a monitor removes its taps and event monitors. The callbacks run on the thread that
// delivers the gesture; they must not destroy the monitor that calls them.
//
// Executors: create, install and destroy from one thread at a time per monitor; setWatchedKeys()
// from any thread.

#include "DictationCore/Shortcuts/KeyMonitorHub.h"
#include "Platform/Json/Json.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Time/Date.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class ModifierDoubleTapEventTapMonitor {
public:
    using Emit = std::function<void(const std::string& name, const std::optional<std::string>& side)>;

    // Nothing unless the process is trusted and the tap can be created.
    [[nodiscard]] static std::shared_ptr<ModifierDoubleTapEventTapMonitor> create(
        std::shared_ptr<KeyMonitorHub> hub, const platform::AccessibilityTrust& trust, Emit emit);
    ~ModifierDoubleTapEventTapMonitor();

private:
    ModifierDoubleTapEventTapMonitor(std::shared_ptr<KeyMonitorHub> hub, KeyMonitorHub::Registration tap);

    std::shared_ptr<KeyMonitorHub> m_hub;
    KeyMonitorHub::Registration m_tap;
};

struct ModifierDoubleTapMonitor {
    std::vector<KeyMonitorHub::Registration> monitors;
    std::optional<platform::Date> lastTap;
};

class QuickAccessMonitor {
public:
    using OnKey = std::function<void(const platform::Json&)>;
    using OnMouseDown = std::function<void()>;

    // A monitor with no event monitors installed yet.
    QuickAccessMonitor(std::shared_ptr<KeyMonitorHub> hub, OnKey onKey, OnMouseDown onMouseDown, bool forwardKeys);
    ~QuickAccessMonitor();
    QuickAccessMonitor(const QuickAccessMonitor&) = delete;
    QuickAccessMonitor& operator=(const QuickAccessMonitor&) = delete;

    void installMonitors();
    [[nodiscard]] const std::vector<KeyMonitorHub::Registration>& monitors() const { return m_monitors; }

    // The dictionary a key stroke is reported as.
    [[nodiscard]] static platform::Json keyDictionary(const KeyMonitorHub::KeyStroke& stroke);

private:
    std::shared_ptr<KeyMonitorHub> m_hub;
    std::vector<KeyMonitorHub::Registration> m_monitors;
    OnKey m_onKey;
    OnMouseDown m_onMouseDown;
    bool m_forwardKeys;
};

class ActionShortcutHoldMonitor {
public:
    using Emit = std::function<void(const platform::Json&)>;

    // Nothing unless the process is trusted and the tap can be created.
    [[nodiscard]] static std::shared_ptr<ActionShortcutHoldMonitor> create(
        std::shared_ptr<KeyMonitorHub> hub, const platform::AccessibilityTrust& trust, Emit emit);
    ~ActionShortcutHoldMonitor();

    void setWatchedKeys(platform::Json bindings);
    [[nodiscard]] platform::Json watchedKeys() const;

private:
    struct Watched;

    ActionShortcutHoldMonitor(std::shared_ptr<KeyMonitorHub> hub, std::shared_ptr<Watched> watched);

    std::shared_ptr<KeyMonitorHub> m_hub;
    std::shared_ptr<Watched> m_watched;
    std::optional<KeyMonitorHub::Registration> m_tap;
};

} // namespace orvek
