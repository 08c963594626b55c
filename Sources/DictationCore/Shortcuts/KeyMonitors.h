#pragma once

// The dictation module's own key monitors, beside the two event-tap monitors it shares with the
// application (ActionShortcutHoldMonitor.h, ModifierDoubleTapEventTapMonitor.h):
//
//   - ModifierDoubleTapMonitor: the event-monitor variant of the double tap (its monitors and the
//     time of the last tap); kept for the facade's slot, never made.
//   - QuickAccessMonitor: with forwardKeys, a global (only with listen-event access) and a local
//     key monitor that report each key as {"key", "keyCode", "modifiers", "phase" ("holdEnd" for a
//     release, else "holdStart"), "isRepeat", "windowIdentifier": "quickAccess"}; always a global
//     (same condition) and a local mouse-down monitor that call onMouseDown. Both attach to the
//     session's event monitors (KeyMonitorHub).
//
// Destroying a monitor removes its event monitors. The callbacks run on the thread that delivers
// the event; they must not destroy the monitor that calls them.
//
// Executors: create, install and destroy from one thread at a time per monitor.

#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "DictationCore/Shortcuts/KeyMonitorHub.h"
#include "DictationCore/Shortcuts/ModifierDoubleTapEventTapMonitor.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Date.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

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

} // namespace orvek
