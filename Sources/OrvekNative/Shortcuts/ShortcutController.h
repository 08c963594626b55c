#pragma once

// The three global shortcuts of the application, "record", "capture" and "draw": their bindings,
// how each binding is watched system-wide, and their validation and persistence.
//
// Bindings are string-keyed dictionaries (Json objects) in one of four forms:
//   - key combination: "key" (a key name of KeyCodeTable.h that is not a modifier key) with one or
//     more "modifiers" ("control", "alt", "meta", "shift");
//   - modifier key: "key" one of modifierCodes, optionally with "modifiers";
//   - double tap: "doubleTapKey" ("control", "option", "command", "fn") with no modifiers;
//   - empty: neither; the shortcut never fires.
// Every binding carries "modifiers" (a list, possibly empty) and "persisted" (the front end's own
// description, stored and handed back unchanged); other entries stay as sent, except "request"
// and "id", which are never stored. A text "doubleTapKey" makes a double tap even beside a "key".
//
// How a binding is watched: key combinations of "record" and "capture" are system hot keys
// (HotKeyCenter.h, signature "QZHK", ids 1 and 2); modifier keys, double taps and every keyed
// "draw" binding are watched by the held-key and double-tap event-tap monitors.
//
// Gestures: the hold phases of the held-key monitor become taps and holds through one
// ModifierGestureDecision per gesture key ("<id>|<modifier>|<side>", absent parts empty), with a
// one-shot timer at the earliest deadline of the decisions that need one. Outputs of "draw" all go
// to drawPhase; of "record" and "capture", a tap calls trigger and nothing else goes out. Gestures
// of ids other than "record", and double taps of them, count only with captureEnabled (while a
// recording runs). A double tap drops the pending decisions of its modifier and side and triggers
// every id bound to a double tap of that modifier (either side), "draw" included. Any key down or
// modifier press cancels the decisions of modifier-key bindings, except a draw hold that has
// started, which also survives the hold monitor's own cancelling.
//
// Recording a shortcut (setEditing): while editing, no shortcut fires and the hold monitor
// watches the nine modifier keys alone, reporting "__shortcutRecording:<key name>" holds to the
// editing callback. Without an event tap, a local monitor of the application's own modifier
// changes feeds the same recording bindings, so presses are seen only in the application's own
// windows and are not withheld.
//
// The caller (the app model) creates one controller, sets the callbacks, then calls start(): it
// installs the hot-key handler and the activation observer and restores the bindings saved under
// the preference "editableShortcuts". A binding the user changes goes through replace(), which
// answers nothing when it is accepted and the message of the first rule it breaks otherwise; a
// refused binding leaves the previous one installed, stored and reported.
//
// Lifetime: create() gives a shared controller (the monitors' hooks and the activation observer
// hold it weakly). Destroying it removes the hot-key handler, unregisters every hot key, stops the
// activation observer, removes the local modifier monitor and destroys both event-tap monitors,
// so no callback reaches a destroyed controller.
//
// Executors: the main loop, for every member, callback and hook.

#include "CaptureCore/Frames/ModifierGestureDecision.h"
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "Platform/Async/Timer.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Events/EventTapHub.h"
#include "Platform/Events/HotKeyCenter.h"
#include "Platform/Json/Json.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workspace/Workspace.h"

#include <array>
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

namespace platform {
class NotificationCenter;
}

class ModifierDoubleTapEventTapMonitor;

// What the shortcut controller uses of the system. Empty members: in-process models (a trusted
// permission view, the process clock and default notification centre); the program passes the
// real back ends of its composition root (Shell/RealEnvironment.h).
struct ShortcutControllerEnvironment {
    std::shared_ptr<platform::HotKeyCenter> hotKeys;
    std::shared_ptr<platform::EventTapHub> eventTaps;
    std::shared_ptr<platform::AccessibilityTrust> trust;
    std::shared_ptr<const platform::Clock> clock;
    platform::NotificationCenter* notifications = nullptr;
    // The application's event monitors (the local modifier monitor of a shortcut recorded without
    // an event tap) and the workspace that opens the accessibility settings.
    std::shared_ptr<platform::EventMonitors> eventMonitors;
    std::shared_ptr<platform::Workspace> workspace;
};

class ShortcutController : public std::enable_shared_from_this<ShortcutController> {
public:
    using Binding = platform::Json;
    using Bindings = std::map<std::string, Binding, std::less<>>;
    using CanMonitor = std::function<bool()>;
    using Trigger = std::function<void(const std::string& id)>;
    using DrawPhase = std::function<void(ModifierGestureDecision::Output output)>;
    using Notify = std::function<void(const std::string& message)>;
    // The id; the previous and new classification; "double_tap" or "single"; the previous and
    // new analytics description.
    using AnalyticsChanged = std::function<void(const std::string& id, const std::string& oldClassification,
        const std::string& newClassification, const std::string& type, const std::string& oldDescription,
        const std::string& newDescription)>;
    using NativeEvent = std::function<void(const platform::Json& event)>;

    using Environment = ShortcutControllerEnvironment;

    enum class Persist : bool { no, yes };
    enum class Restoring : bool { no, yes };

    // The shortcut ids, in the order every loop over them runs; hot-key id n stands for ids[n - 1].
    static constexpr std::array<std::string_view, 3> ids { "record", "capture", "draw" };
    static constexpr std::array<std::string_view, 9> modifierCodes { "ControlLeft", "ControlRight", "AltLeft",
        "AltRight", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Fn" };
    static constexpr std::uint32_t hotKeySignature = platform::fourCharacterCode("QZHK");
    static constexpr std::string_view preferenceKey = "editableShortcuts";

    // The default binding of each id.
    [[nodiscard]] static const Bindings& defaults();

    // canMonitor answers whether event taps may be created now; empty: the process is trusted for
    // accessibility. The bindings start as the defaults; nothing is installed, read or created.
    [[nodiscard]] static std::shared_ptr<ShortcutController> create(
        std::shared_ptr<platform::PreferencesStore> preferences, CanMonitor canMonitor = {},
        Environment environment = {});
    ~ShortcutController();
    ShortcutController(const ShortcutController&) = delete;
    ShortcutController& operator=(const ShortcutController&) = delete;

    // Installs the activation observer and the hot-key handler, then restores every id from the
    // preference (restoredBinding(), then replace() with Persist::no and Restoring::yes); a
    // refused one is reported through notify and replaced by its default. Only the first call
    // does anything.
    void start();

    // Installs a binding for an id: the acceptance rules, then the hot key registered before the
    // previous one is released, pending gestures cancelled, the stored form set, the watched keys
    // updated, the preference written (Persist::yes) and analytics reported (Persist::yes, not
    // restoring, a real change). Answers nothing on success, else the refusal message. Sending
    // an id's registered key combination again answers nothing and changes nothing.
    [[nodiscard]] std::optional<std::string> replace(
        const std::string& id, const Binding& value, Persist persist, Restoring restoring);

    // Recording a new shortcut begins (true) or ends; `event` receives the recording events.
    // While editing, no shortcut fires.
    void setEditing(bool editing, NativeEvent event);
    // Re-checks canMonitor: creates both monitors and hands them the watched keys, or cancels
    // pending gestures and drops both monitors.
    void retryMonitors();
    // Without canMonitor: asks for accessibility trust with the system's prompt and opens the
    // accessibility settings. Then what retryMonitors() does.
    void enableModifierShortcuts();
    // Drops every pending gesture decision and the gesture timer; a draw hold in progress ends
    // with drawPhase(cancel).
    void cancelPendingGestures();

    // Whether modifier and double-tap gestures of "capture" and "draw" are acted on (while a
    // recording runs).
    [[nodiscard]] bool captureEnabled() const { return m_captureEnabled; }
    void setCaptureEnabled(bool enabled) { m_captureEnabled = enabled; }

    // Read-only views for the front ends.
    // Id to the "persisted" dictionary of its current binding ({} where it has none).
    [[nodiscard]] platform::Json persisted() const;
    [[nodiscard]] bool needsModifierMonitor() const;
    [[nodiscard]] std::string shortcutHint(std::string_view id) const;
    // "default" or "custom".
    [[nodiscard]] std::string analyticsClassification(std::string_view id) const;
    [[nodiscard]] std::string analyticsBinding(std::string_view id) const;
    [[nodiscard]] const Bindings& bindings() const { return m_bindings; }
    [[nodiscard]] bool editing() const { return m_editing; }
    [[nodiscard]] bool drawAllowsHold() const { return m_drawAllowsHold; }
    [[nodiscard]] bool canMonitor() const;
    [[nodiscard]] const std::shared_ptr<ActionShortcutHoldMonitor>& monitor() const { return m_monitor; }
    [[nodiscard]] const std::shared_ptr<ModifierDoubleTapEventTapMonitor>& doubleTapMonitor() const
    {
        return m_doubleTapMonitor;
    }
    // Whether a local modifier monitor records a shortcut (editing without an event tap).
    [[nodiscard]] bool hasLocalMonitor() const { return m_localMonitor.has_value(); }

    // The binding to install for an id at start, from its saved binding (nothing when none is
    // saved): the default when nothing is saved or the saved one is a retired form.
    [[nodiscard]] static std::optional<Binding> restoredBinding(
        std::string_view id, const std::optional<Binding>& saved);
    // Same "key" text (or both without one), same "doubleTapKey" text (or both without one) and
    // the same set of modifiers.
    [[nodiscard]] static bool sameBinding(const Binding& a, const Binding& b);
    // The display hint of a binding of an id (nothing: no binding).
    [[nodiscard]] static std::string shortcutHint(std::string_view id, const std::optional<Binding>& binding);
    [[nodiscard]] static bool needsModifierMonitor(const Bindings& bindings);

    // The hot-key handler; userData is the controller.
    static platform::HotKeyStatus handleHotKeyEvent(
        platform::HotKeyCenter& center, const platform::HotKeyEvent* event, void* userData);

    // Called when a system hot key of "record" or "capture" is pressed, and for the gesture
    // outputs of those ids.
    Trigger trigger;
    DrawPhase drawPhase;
    // A saved binding refused at start.
    Notify notify;
    // A binding changed by the user was accepted and stored.
    AnalyticsChanged analyticsChanged;

private:
    struct ActivationObserver;

    // The refusal messages, the user's own texts.
    static constexpr std::string_view chooseDifferentMessage = "Choose a different shortcut.";
    static constexpr std::string_view doubleTapKeyMessage = "Choose a different double-tap shortcut.";
    static constexpr std::string_view doubleTapModifiersMessage
        = "For a double-tap shortcut, use only one key.";
    static constexpr std::string_view doubleTapInUseMessage
        = "This double-tap shortcut is already in use. Choose another.";
    static constexpr std::string_view notAllowedMessage
        = "macOS has not allowed this shortcut. Try a key combined "
          "with Command, Control, or Option. Your previous "
          "shortcut is unchanged.";
    static constexpr std::string_view unusableKeyMessage
        = "This key cannot be used as a shortcut. Choose another. Your previous shortcut is unchanged.";
    static constexpr std::string_view inUseMessage = "This shortcut is already in use. Choose another.";
    static constexpr std::string_view unavailableMessage
        = "This shortcut is unavailable. Choose another. Your previous shortcut is unchanged.";

    enum class BindingForm { empty, doubleTap, modifierKey, keyCombination };
    // The outcome of the acceptance rules that need nothing but the bindings: a refusal, or the
    // form of the binding with its text key.
    struct BindingCheck {
        std::optional<std::string> refusal;
        BindingForm form = BindingForm::empty;
        std::string key;
    };
    [[nodiscard]] static BindingCheck checkBinding(
        std::string_view id, const Binding& value, const Bindings& current);
    // The binding as stored: less "request" and "id", less "key" without a text key, less
    // "doubleTapKey" unless it is a double tap.
    [[nodiscard]] static Binding storedBinding(const Binding& value, BindingForm form);

    ShortcutController(std::shared_ptr<platform::PreferencesStore> preferences, CanMonitor canMonitor,
        Environment environment);

    [[nodiscard]] const Binding* bindingOf(std::string_view id) const;
    void installActivationObserver();
    void handleHotKey(std::uint32_t number);

    [[nodiscard]] std::function<void()> invalidateHook();
    void ensureMonitor();
    void ensureDoubleTapMonitor();
    void syncMonitor();
    void receiveHoldEvent(const platform::Json& event);
    void receiveModifier(const platform::Json& event, const std::string& id);
    void receiveDoubleTap(const std::string& name, const std::optional<std::string>& side);
    void scheduleGestureTimer();
    void fireGestureTimer();
    // Gives every decision the tick it is due by `now`: what the timer would have decided had the
    // main loop not been busy when the deadline passed. Runs before an event timed `now` is fed.
    void advanceGestures(double now);
    void cancelPendingModifierGestures();
    [[nodiscard]] bool hasActiveDrawHold(const std::string& id) const;
    void dispatch(const std::string& id, const std::vector<ModifierGestureDecision::Output>& outputs);
    // Seconds since 2001-01-01 on the wall clock.
    [[nodiscard]] double gestureNow() const;
    [[nodiscard]] std::vector<std::string> gestureKeys() const;
    void startEditingWithoutTap();
    void notifyNativeEvent(const platform::Json& event);

    std::shared_ptr<platform::PreferencesStore> m_preferences;
    CanMonitor m_canMonitor;
    Environment m_environment;
    std::unique_ptr<ActivationObserver> m_activationObserver;
    Bindings m_bindings;
    std::map<std::string, platform::HotKeyReference, std::less<>> m_references;
    std::optional<platform::HotKeyHandlerReference> m_handler;
    bool m_started = false;
    std::shared_ptr<ActionShortcutHoldMonitor> m_monitor;
    std::shared_ptr<ModifierDoubleTapEventTapMonitor> m_doubleTapMonitor;
    std::map<std::string, ModifierGestureDecision> m_decisions; // gesture key to decision
    std::map<std::string, std::string> m_decisionIDs; // gesture key to shortcut id
    std::optional<platform::Timer> m_gestureTimer;
    bool m_captureEnabled = false;
    bool m_drawAllowsHold = true;
    std::optional<platform::EventMonitorToken> m_localMonitor;
    // Shared with the local monitor's handler, which keeps it alive while it works on it.
    std::shared_ptr<ActionShortcutHoldMonitor::State> m_editingState;
    bool m_editing = false;
    NativeEvent m_nativeEvent;
};

} // namespace orvek
