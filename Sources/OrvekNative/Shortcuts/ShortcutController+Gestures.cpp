// The gesture side of the shortcut controller: the two event-tap monitors and the keys they
// watch, the tap, hold and double-tap decisions with their timer, cancelling, and recording a new
// shortcut.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "DictationCore/Shortcuts/ModifierDoubleTapEventTapMonitor.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

#include <algorithm>
#include <chrono>

namespace orvek {

namespace {

using GestureOutput = ModifierGestureDecision::Output;

// An absent entry and one that is not text both read as the empty string, so an event without a
// side still gives a usable gesture key.
std::string gestureTextEntry(const platform::Json& event, std::string_view key)
{
    auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only exact key names such as "AltLeft" match; the names used in a binding's "modifiers" list,
// such as "alt", do not.
bool isGestureModifierCode(std::string_view key)
{
    const auto& codes = ShortcutController::modifierCodes;
    return std::find(codes.begin(), codes.end(), key) != codes.end();
}

} // namespace

double ShortcutController::gestureNow() const
{
    // Inside the delivery of a key event, "now" is when that event reached the process: a main
    // loop that got to it late must not turn a quick tap into a slow one.
    if (auto arrived = m_environment.eventTaps ? m_environment.eventTaps->deliveredEventArrival() : std::nullopt) {
        // The arrival reading is converted to wall time and then to the same 2001-based seconds as
        // the fallback below. Deadlines set from one kind of reading can therefore be compared
        // with the other.
        auto wall = platform::readingAtArrival(*m_environment.clock, platform::ClockKind::wall, *arrived);
        return platform::Date::fromTimeIntervalSince1970(std::chrono::duration<double>(wall).count()).timeIntervalSinceReferenceDate;
    }
    return m_environment.clock->date().timeIntervalSinceReferenceDate;
}

std::vector<std::string> ShortcutController::gestureKeys() const
{
    // The loops that dispatch outputs run over this copy. A callback may erase decisions while a
    // loop is running, so each loop looks its key up again before using it.
    std::vector<std::string> keys;
    for (const auto& [key, decision] : m_decisions)
        keys.push_back(key);
    return keys;
}

// MARK: Monitors

void ShortcutController::retryMonitors()
{
    if (canMonitor()) {
        // Both ensure functions return at once when their monitor exists, so calling this on every
        // activation creates nothing twice. The watched keys are handed over again each time.
        ensureMonitor();
        ensureDoubleTapMonitor();
        syncMonitor();
        return;
    }
    // Cancelled before the monitors go: without a monitor no release would arrive, and a draw hold
    // would never be told that it ended.
    cancelPendingGestures();
    m_monitor.reset();
    m_doubleTapMonitor.reset();
}

void ShortcutController::enableModifierShortcuts()
{
    if (!canMonitor()) {
        // The answer is the trust as it is now; the user decides in the settings, later.
        static_cast<void>(m_environment.trust->isProcessTrustedPrompting());
        static_cast<void>(m_environment.workspace->openURL(settingsURL(PermissionKind::accessibility)));
    }
    // Runs whatever the prompt led to. If trust is granted only later, the activation observer
    // calls retryMonitors() when the user comes back to the application.
    retryMonitors();
}

std::function<void()> ShortcutController::invalidateHook()
{
    // Both monitors' invalidate hooks: any key down, any modifier press.
    return [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->cancelPendingModifierGestures();
    };
}

void ShortcutController::ensureMonitor()
{
    // Without permission m_monitor stays empty, so callers must test it after this call rather
    // than assume it was created.
    if (m_monitor || !canMonitor())
        return;
    std::weak_ptr<ShortcutController> weak = weak_from_this();
    m_monitor = ActionShortcutHoldMonitor::create(
        m_environment.eventTaps, *m_environment.trust, invalidateHook(),
        [weak](const std::string& shortcutId) {
            auto self = weak.lock();
            return self && self->hasActiveDrawHold(shortcutId);
        },
        [weak](const platform::Json& event) {
            if (auto self = weak.lock())
                self->receiveHoldEvent(event);
        });
}

void ShortcutController::ensureDoubleTapMonitor()
{
    if (m_doubleTapMonitor || !canMonitor())
        return;
    std::weak_ptr<ShortcutController> weak = weak_from_this();
    m_doubleTapMonitor = ModifierDoubleTapEventTapMonitor::create(
        m_environment.eventTaps, *m_environment.trust, invalidateHook(),
        [weak](const std::string& name, const std::optional<std::string>& side) {
            if (auto self = weak.lock())
                self->receiveDoubleTap(name, side);
        },
        m_environment.clock);
}

void ShortcutController::syncMonitor()
{
    if (!m_monitor)
        return;
    using platform::Json;
    auto entries = Json::array();
    // Replaces the whole watched list, so the ordinary bindings are not watched while a shortcut
    // is recorded. The prefix in front of each code, as for "AltLeft", is what receiveHoldEvent()
    // uses to tell recording events from gestures.
    if (m_editing) {
        for (auto code : modifierCodes) {
            entries.push_back(Json {
                { "shortcutId", std::string(ActionShortcutHoldMonitor::recordingPrefix) + std::string(code) },
                { "key", code }, { "modifiers", Json::array() } });
        }
        m_monitor->setWatchedKeys(entries);
        return;
    }
    for (const auto& [id, binding] : m_bindings) {
        auto key = binding.find("key");
        if (key == binding.end() || !key->is_string())
            continue;
        auto name = key->get<std::string>();
        // A key combination of "record" or "capture" is already a system hot key; watching it here
        // too would give it a second path to trigger. "draw" is kept with any key because it needs
        // the phases of a hold.
        if (id != "draw" && !isGestureModifierCode(name))
            continue;
        auto modifiers = binding.find("modifiers");
        entries.push_back(Json { { "shortcutId", id }, { "key", name },
            { "modifiers", modifiers != binding.end() ? *modifiers : Json::array() } });
    }
    // A binding to "AltLeft" that accepts either side gets a second entry for "AltRight" under the
    // same id, so both physical keys drive the one shortcut.
    for (const auto& [id, binding] : m_bindings) {
        auto eitherSide = binding.find("eitherSide");
        auto key = binding.find("key");
        if (eitherSide != binding.end() && *eitherSide == true && key != binding.end() && *key == "AltLeft")
            entries.push_back(
                Json { { "shortcutId", id }, { "key", "AltRight" }, { "modifiers", Json::array() } });
    }
    m_monitor->setWatchedKeys(entries);
}

// MARK: Hold events and double taps

void ShortcutController::receiveHoldEvent(const platform::Json& event)
{
    if (!event.is_object() || event.empty())
        return;
    auto shortcutId = event.find("shortcutId");
    if (shortcutId == event.end() || !shortcutId->is_string())
        return;
    auto id = shortcutId->get<std::string>();
    // Recording events go out unjudged: no decision is made for them and captureEnabled is not
    // consulted. Events of ordinary ids that arrive during editing are dropped below.
    if (id.starts_with(ActionShortcutHoldMonitor::recordingPrefix)) {
        notifyNativeEvent(event);
        return;
    }
    if (!m_editing)
        receiveModifier(event, id);
}

void ShortcutController::receiveModifier(const platform::Json& event, const std::string& id)
{
    if (id != "record" && !m_captureEnabled)
        return;
    auto phase = event.find("phase");
    if (phase == event.end() || !phase->is_string())
        return;
    auto key = id + "|" + gestureTextEntry(event, "modifier") + "|" + gestureTextEntry(event, "side");
    auto now = gestureNow();
    advanceGestures(now);
    // Set only after advanceGestures(), whose callbacks may clear both maps. The two maps gain and
    // lose a key together, so a decision can be traced to its shortcut.
    m_decisionIDs[key] = id;
    // Stored before the outputs go out, so a callback that cancels every gesture finds it.
    auto outputs = m_decisions[key].receive(phase->get<std::string>(), now, id == "draw");
    dispatch(id, outputs);
    // Done last, since both the new phase and the callbacks may have changed which deadline comes
    // first.
    scheduleGestureTimer();
}

void ShortcutController::receiveDoubleTap(const std::string& name, const std::optional<std::string>& side)
{
    if (m_editing)
        return;
    // For "option" on the "left" side the suffix is "|option|left", which matches
    // "record|option|left" and "draw|option|left" but not the right-hand key. Without a side it
    // ends in a bare bar and matches only gestures that had no side either.
    auto suffix = "|" + name + "|" + side.value_or("");
    auto now = gestureNow();
    advanceGestures(now);
    for (const auto& key : gestureKeys()) {
        auto decision = m_decisions.find(key);
        // A callback of an earlier key may have cancelled this one.
        if (!key.ends_with(suffix) || decision == m_decisions.end())
            continue;
        auto outputs = decision->second.receive("doubleTap", now, true);
        auto owner = m_decisionIDs.find(key);
        dispatch(owner != m_decisionIDs.end() ? owner->second : std::string(), outputs);
    }
    scheduleGestureTimer();

    // This pass reads the bindings, not the decisions, so a double tap triggers even when no
    // gesture was pending, and the side plays no part. Each binding is looked up afresh because
    // trigger may change the bindings.
    for (auto idView : ids) {
        std::string id(idView);
        const auto* binding = bindingOf(id);
        if (!binding)
            continue;
        auto doubleTapKey = binding->find("doubleTapKey");
        if (doubleTapKey == binding->end() || !doubleTapKey->is_string() || *doubleTapKey != name)
            continue;
        if ((id == "record" || m_captureEnabled) && trigger)
            trigger(id);
    }
}

void ShortcutController::dispatch(const std::string& id, const std::vector<GestureOutput>& outputs)
{
    for (auto output : outputs) {
        if (id == "draw") {
            if (drawPhase)
                drawPhase(output);
        } else if (output == GestureOutput::tap && trigger) {
            trigger(id);
        }
    }
}

// MARK: Timer and cancelling

void ShortcutController::scheduleGestureTimer()
{
    // At most one timer exists: the old one is dropped first, and none is set when no decision
    // needs one. With deadlines at 10.30 and 10.25, the timer is set for 10.25 and the later one
    // is picked up by the next call.
    m_gestureTimer.reset();
    std::optional<double> earliest;
    for (const auto& [key, decision] : m_decisions) {
        auto deadline = decision.deadline();
        if (decision.needsTimer() && deadline && (!earliest || *deadline < *earliest))
            earliest = deadline;
    }
    if (!earliest)
        return;
    // Readings in seconds since 2001 are exact to about a tenth of a microsecond, so the timer is
    // set a microsecond past the deadline: at its tick the decision sees the deadline passed.
    auto seconds = std::max(*earliest - gestureNow(), 0.001) + 1e-6;
    // Rounded up so the conversion to whole nanoseconds cannot shorten the wait. A deadline 0.3 s
    // away gives about 0.300001 s; one already past gives about 1.001 ms, so a late deadline
    // cannot make the timer spin without delay.
    auto delay = std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    m_gestureTimer = platform::Timer::once(
        platform::mainExecutor(), delay,
        [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->fireGestureTimer();
        },
        m_environment.clock);
}

void ShortcutController::fireGestureTimer()
{
    // Key events that arrived before this tick but still wait for the main loop come first: a
    // second press that came in time cancels the pending tap, however late the loop is.
    if (m_environment.eventTaps)
        m_environment.eventTaps->deliverArrivedEvents();
    // The clock is read after the delivery above, so the decisions are judged by the time of this
    // tick and not by that of an event just delivered.
    advanceGestures(gestureNow());
    // Only the decisions that were due have been settled; those with later deadlines need a new
    // timer.
    scheduleGestureTimer();
}

void ShortcutController::advanceGestures(double now)
{
    for (const auto& key : gestureKeys()) {
        auto owner = m_decisionIDs.find(key);
        auto decision = m_decisions.find(key);
        if (owner == m_decisionIDs.end() || decision == m_decisions.end())
            continue;
        // Copied, because the callback reached through dispatch() may erase the map entry that
        // holds the id.
        auto id = owner->second;
        auto outputs = decision->second.advance(now, id == "draw");
        dispatch(id, outputs);
    }
}

void ShortcutController::cancelPendingGestures()
{
    m_gestureTimer.reset();
    // Both maps are emptied before any output goes out. A callback that cancels again finds
    // nothing, and one that starts a gesture does so in fresh maps that this loop does not touch.
    auto decisions = std::exchange(m_decisions, {});
    auto owners = std::exchange(m_decisionIDs, {});
    // Unlike cancelPendingModifierGestures(), this does not advance the decisions first, so a tap
    // that is due but not yet settled gets the cancel directly.
    auto now = gestureNow();
    for (auto& [key, decision] : decisions) {
        auto owner = owners.find(key);
        dispatch(owner != owners.end() ? owner->second : std::string(), decision.receive("cancel", now, true));
    }
}

void ShortcutController::cancelPendingModifierGestures()
{
    auto now = gestureNow();
    // A tap that was due before the interrupting key arrived has happened.
    advanceGestures(now);
    for (const auto& key : gestureKeys()) {
        auto owner = m_decisionIDs.find(key);
        auto id = owner != m_decisionIDs.end() ? owner->second : std::string();
        const auto* binding = bindingOf(id);
        // Gestures on an ordinary key go on: a "draw" binding of a letter with modifiers is not
        // interrupted by another key press.
        if (!binding || !isGestureModifierCode(gestureTextEntry(*binding, "key")))
            continue;
        auto decision = m_decisions.find(key);
        // A draw that is already held survives, so pressing another key in the middle of it does
        // not end it; a draw still undecided is cancelled like the others.
        if (decision == m_decisions.end() || (id == "draw" && decision->second.held))
            continue;
        // The decision is copied and removed before its output is sent, so a callback that cancels
        // everything cannot cancel it a second time.
        auto cancelled = decision->second;
        m_decisions.erase(decision);
        m_decisionIDs.erase(key);
        dispatch(id, cancelled.receive("cancel", now, true));
    }
    // Decisions that were kept may still have deadlines, and the removed ones must no longer set
    // the timer.
    scheduleGestureTimer();
}

bool ShortcutController::hasActiveDrawHold(const std::string& id) const
{
    if (id != "draw")
        return false;
    // "draw" can have several decisions at once, one for each modifier and side, so one held
    // decision among them is enough.
    return std::any_of(m_decisions.begin(), m_decisions.end(), [&](const auto& entry) {
        auto owner = m_decisionIDs.find(entry.first);
        return owner != m_decisionIDs.end() && owner->second == "draw" && entry.second.held;
    });
}

// MARK: Recording a shortcut

void ShortcutController::notifyNativeEvent(const platform::Json& event)
{
    // A copy runs: the callback may end editing, which replaces the controller's own.
    if (auto callback = m_nativeEvent)
        callback(event);
}

void ShortcutController::setEditing(bool editing, NativeEvent event)
{
    // Comes before the flag and the callback change, so a draw in progress is ended while the
    // ordinary bindings are still the watched ones.
    cancelPendingGestures();
    m_editing = editing;
    m_nativeEvent = std::move(event);
    // Removed on every call, so a second setEditing(true) does not leave two local monitors
    // reporting the same press. The member is already empty when removeMonitor() runs.
    if (m_localMonitor)
        m_environment.eventMonitors->removeMonitor(*std::exchange(m_localMonitor, std::nullopt));
    ensureMonitor();
    // Must follow the change of m_editing, which decides whether the recording keys or the
    // bindings are handed over.
    syncMonitor();
    // The local monitor is only a fallback for editing without an event tap; in the other cases
    // its state is dropped.
    if (!editing || m_monitor) {
        m_editingState.reset();
        return;
    }
    startEditingWithoutTap();
}

void ShortcutController::startEditingWithoutTap()
{
    std::weak_ptr<ShortcutController> weak = weak_from_this();
    auto state = std::make_shared<ActionShortcutHoldMonitor::State>([weak](const platform::Json& recorded) {
        if (auto self = weak.lock())
            self->notifyNativeEvent(recorded);
    });
    for (auto code : modifierCodes) {
        auto shortcutId = std::string(ActionShortcutHoldMonitor::recordingPrefix) + std::string(code);
        // A key name may stand for several key codes; each gets its own binding under the same
        // recording id, so the callback sees one name whichever code arrives.
        for (auto keyCode : ActionShortcutHoldMonitor::keyCodes(code))
            state->bindings.push_back({ shortcutId, keyCode, {} });
    }
    // The handler reaches this state through the controller and does not capture it. Once editing
    // ends, an event that still comes in finds no state and is passed on untouched.
    m_editingState = state;
    m_localMonitor = m_environment.eventMonitors->addLocalMonitor(platform::EventMonitorMask::flagsChanged,
        [weak](const platform::ApplicationEvent& event) -> std::optional<platform::ApplicationEvent> {
            auto self = weak.lock();
            // Held here: the editing callback may end editing, which drops the controller's reference.
            auto state = self ? self->m_editingState : nullptr;
            if (state)
                ActionShortcutHoldMonitor::handleFlagsChanged(*state, event.flags, event.keyCode);
            // The event is handed back so the application still processes the modifier change.
            return event;
        });
}

} // namespace orvek
