#pragma once

// The dictation module's own key monitors, beside the two event-tap monitors it shares with the
// application (ActionShortcutHoldMonitor.h, ModifierDoubleTapEventTapMonitor.h):
//
//   - ModifierDoubleTapMonitor: the event-monitor variant of the double tap (its monitors and the
//     time of the last tap of each key); kept for the facade's slot, never made. Destroying one
//     removes its monitors.
//   - QuickAccessMonitor: with forwardKeys, a global (only with listen-event access) and a local
//     key monitor that report each key down and up as {"key", "keyCode", "modifiers", "phase"
//     ("holdEnd" for a release, else "holdStart"), "isRepeat", "windowIdentifier":
//     "quickAccess"} (keyDictionary()); always a global (same condition) and a local monitor of
//     left and right mouse downs that call onMouseDown. The local monitors pass every event on
//     unchanged, so the focused window still receives it.
//
// The application's event monitors (Platform/Events/EventMonitors.h) call the handlers, which
// hold the monitor weakly: once it is gone (or being destroyed) they do nothing. Destroying a
// QuickAccessMonitor removes every monitor it installed and releases both callbacks.
//
// Executors: the main loop (creation, destruction and every callback).

#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "DictationCore/Shortcuts/ModifierDoubleTapEventTapMonitor.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Date.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvek {

struct ModifierDoubleTapMonitor {
    ~ModifierDoubleTapMonitor();

    std::shared_ptr<platform::EventMonitors> eventMonitors;
    std::vector<platform::EventMonitorToken> monitors;
    std::map<std::uint16_t, platform::Date> lastTap;
};

class QuickAccessMonitor : public std::enable_shared_from_this<QuickAccessMonitor> {
public:
    using OnKey = std::function<void(const platform::Json&)>;
    using OnMouseDown = std::function<void()>;

    // A monitor with its event monitors installed.
    [[nodiscard]] static std::shared_ptr<QuickAccessMonitor> create(
        std::shared_ptr<platform::EventMonitors> eventMonitors, OnKey onKey, OnMouseDown onMouseDown, bool forwardKeys);
    ~QuickAccessMonitor();
    QuickAccessMonitor(const QuickAccessMonitor&) = delete;
    QuickAccessMonitor& operator=(const QuickAccessMonitor&) = delete;

    [[nodiscard]] const std::vector<platform::EventMonitorToken>& monitors() const { return m_monitors; }

    // The dictionary a key event is reported as. "key" is the readable name of the key: "return"
    // (36), "tab" (48), "space" (49), "delete" (51), "esc" (53), "forwardDelete" (117), "left"
    // (123), "right" (124), "down" (125), "up" (126); for any other key the characters it types
    // without modifiers, lower-cased, or "unknown" when it types none. "modifiers" are those of
    // the flags among "command", "shift", "option" and "control", in that order.
    [[nodiscard]] static platform::Json keyDictionary(const platform::ApplicationEvent& event);

private:
    QuickAccessMonitor(std::shared_ptr<platform::EventMonitors> eventMonitors, OnKey onKey, OnMouseDown onMouseDown,
        bool forwardKeys);

    void installMonitors();
    void handleKey(const platform::ApplicationEvent& event) const;
    void handleMouseDown() const;

    std::shared_ptr<platform::EventMonitors> m_eventMonitors;
    std::vector<platform::EventMonitorToken> m_monitors;
    OnKey m_onKey;
    OnMouseDown m_onMouseDown;
    bool m_forwardKeys;
};

} // namespace orvek
