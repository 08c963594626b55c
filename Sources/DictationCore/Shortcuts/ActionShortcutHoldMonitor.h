#pragma once

// Watches the session's keyboard through an active event tap and turns presses and releases of
// watched key combinations into hold phases: "holdStart" when a combination becomes held,
// "holdEnd" when it is let go, "cancel" when another key interrupts it. An event that belongs to a
// matched binding is withheld from every other application. The monitor decides nothing about
// taps, double taps or holds: it reports phases to its owner, which does.
//
// Watching: setWatchedKeys() takes a list of dictionaries in two forms.
//   - Binding: {"shortcutId", "key", "modifiers": [names]}. "key" is a key name of KeyCodeTable
//     (keyCodes(fromDOMCode)); one binding is watched per code ("Control" gives two bindings that
//     share one id and one hold). Modifier names are lower-cased; "meta"/"command", "ctrl"/
//     "control", "alt"/"option" and "shift" are kept (as requirements without a side, duplicates
//     kept), any other name is dropped. A key name without a code adds no binding.
//   - Plain modifier, for every entry that added no binding: {"modifier", "side"?} watches every
//     key of keyCodes(modifier, side) on its own: each such key held alone is a hold.
//   Anything else is skipped. Holds of ids (and plain keys) no longer watched are forgotten
//   without an event; the others keep their state. The bindings' key codes go to the hub
//   (EventTapHub::setWatchedKeyCodes), so a hub that hides typed keys still shows these.
//
// Matching: an ordinary binding matches when the event's flags, masked to the five modifier bits
// (ModifierFlags::modifierKeys), equal exactly its required modifiers plus, when its key is a
// modifier key, that key's bit. A binding whose id begins with "__shortcutRecording:" (the
// controller's shortcut recording) matches when its required modifiers are all held, others
// allowed; recording bindings are never cancelled, and their modifier presses and releases are
// withheld, while an ordinary binding on a modifier key never withholds its own key's events.
// Auto-repeated key downs of a held combination are withheld without an event. Any key down, and
// any modifier press, cancels the other held bindings (unless preserveActiveHold answers true for
// the id) and plain modifier holds; releasing a modifier that a held binding requires ends it
// ("holdEnd") and withholds that event.
//
// Phase events (Emit) are dictionaries of texts:
//   binding:  {"shortcutId", "phase"} plus "modifier" and "side" (when it has one) of the binding's
//             key when that key is a modifier key; a "cancel" carries only the two.
//   plain:    {"modifier", "phase", "side" (not for fn)}.
//
// Hooks, called synchronously inside event handling: emit for every phase; invalidatePending at
// the start of every key down and of every modifier press, before any phase of that event;
// preserveActiveHold(id) each time a held binding is about to be cancelled (true keeps the hold
// and emits nothing). A hook may call setWatchedKeys(); it must not destroy the monitor.
//
// The three handlers are static and work on a State: the tap calls them, and a caller that has
// no tap (the controller recording a shortcut from its own windows' events) may drive a bare
// State with them directly, filling its bindings itself.
//
// Lifetime: create() yields nothing without accessibility trust (no prompt), or when the tap or
// its source cannot be made; otherwise the tap is live and enabled. The tap's user data is the
// monitor's state; destroying the monitor tears the tap down (disabled, source removed,
// invalidated) before the state goes, and emits nothing. A tap the system disabled is enabled
// again on the notice.
//
// Executors: the main loop (construction, setWatchedKeys, teardown, and every callback).

#include "Platform/Events/EventTapHub.h"
#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Json/Json.h"
#include "Platform/Permissions/AccessibilityTrust.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class InstalledEventTap;

class ActionShortcutHoldMonitor {
public:
    using Emit = std::function<void(const platform::Json& event)>;
    using InvalidatePending = std::function<void()>;
    using PreserveActiveHold = std::function<bool(const std::string& shortcutId)>;
    using ModifierInfo = platform::ModifierKey;

    // The prefix of the ids of the controller's shortcut-recording bindings.
    static constexpr std::string_view recordingPrefix = "__shortcutRecording:";

    struct ModifierRequirement {
        std::string modifier;
        std::optional<std::string> side;

        bool operator==(const ModifierRequirement&) const = default;
    };

    struct ShortcutBinding {
        std::string shortcutId;
        std::uint16_t keyCode = 0;
        std::vector<ModifierRequirement> modifiers;

        bool operator==(const ShortcutBinding&) const = default;
    };

    // The hold state of one id or plain key.
    struct Runtime {
        bool down = false;
    };

    // All matching state; the tap callback's user data.
    class State {
    public:
        explicit State(Emit emit);

        std::set<std::uint16_t> previousWatched; // plain modifier keys
        std::map<std::uint16_t, Runtime> previousRuntime;
        std::vector<ShortcutBinding> bindings;
        std::map<std::string, Runtime> bindingRuntime;
        std::optional<platform::EventTapPort> eventTap;
        Emit emit;
        InvalidatePending invalidatePending;
        PreserveActiveHold preserveActiveHold;
    };

    // The facade's form: no hooks.
    [[nodiscard]] static std::shared_ptr<ActionShortcutHoldMonitor> create(
        std::shared_ptr<platform::EventTapHub> taps, const platform::AccessibilityTrust& trust, Emit emit);
    [[nodiscard]] static std::shared_ptr<ActionShortcutHoldMonitor> create(std::shared_ptr<platform::EventTapHub> taps,
        const platform::AccessibilityTrust& trust, InvalidatePending invalidatePending,
        PreserveActiveHold preserveActiveHold, Emit emit);
    ~ActionShortcutHoldMonitor();
    ActionShortcutHoldMonitor(const ActionShortcutHoldMonitor&) = delete;
    ActionShortcutHoldMonitor& operator=(const ActionShortcutHoldMonitor&) = delete;

    // Replaces the watched bindings and plain modifiers (see above). Emits nothing.
    void setWatchedKeys(const platform::Json& entries);
    [[nodiscard]] const State& state() const { return *m_state; }

    // Key name to codes: "Control" gives [59, 62], another supported name one code, an
    // unsupported name none (KeyCodeTable::keyCodes).
    [[nodiscard]] static std::vector<std::uint16_t> keyCodes(std::string_view domCode);
    // Modifier name, exactly as in the modifier-key table, and optional side to codes
    // (KeyCodeTable::modifierKeyCodes).
    [[nodiscard]] static std::vector<std::uint16_t> keyCodes(
        std::string_view modifier, std::optional<std::string_view> side);
    [[nodiscard]] static std::optional<ModifierInfo> modifierInfo(std::uint16_t keyCode);

    // Apply one event to a state; true: withhold the event.
    static bool handleKeyDown(State& state, std::uint64_t flags, std::uint16_t keyCode);
    static bool handleKeyUp(State& state, std::uint16_t keyCode);
    static bool handleFlagsChanged(State& state, std::uint64_t flags, std::uint16_t keyCode);

    // The tap callback; userData is the State.
    static platform::TapAnswer handleEvent(platform::EventTapHub& hub, const platform::TapEvent& event, void* userData);

private:
    ActionShortcutHoldMonitor(std::unique_ptr<State> state, std::unique_ptr<InstalledEventTap> tap);

    // Declared before the tap, so that the tap is torn down first.
    std::unique_ptr<State> m_state;
    std::unique_ptr<InstalledEventTap> m_tap;
};

} // namespace orvek
