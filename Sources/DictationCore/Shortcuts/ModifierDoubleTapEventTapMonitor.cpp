/*
 * Runs a small state machine over key downs and modifier changes. handleEvent() recovers the State
 * from the tap's user data and passes each event to handleKeyDown() or handleFlagsChanged(). The
 * state holds at most one press in progress and one earlier released tap; the second press decides
 * whether the pair is close enough, and its release decides whether to emit. A key down or an
 * overlapping modifier clears both, so the sequence starts over.
 */
#include "DictationCore/Shortcuts/ModifierDoubleTapEventTapMonitor.h"

#include "DictationCore/Shortcuts/InstalledEventTap.h"
#include "Platform/Events/ModifierFlags.h"

#include <utility>

namespace orvek {

namespace {

// Key ups are not needed: a modifier's release arrives as flagsChanged with its bit cleared.
constexpr std::uint64_t doubleTapEventMask = platform::eventMaskBit(platform::TapEventType::keyDown)
    | platform::eventMaskBit(platform::TapEventType::flagsChanged);

void invalidateDoubleTap(ModifierDoubleTapEventTapMonitor::State& state)
{
    if (state.invalidate)
        state.invalidate();
}

} // namespace

ModifierDoubleTapEventTapMonitor::State::State(Emit emit, Invalidate invalidate, std::shared_ptr<const platform::Clock> clock)
    : emit(std::move(emit))
    , invalidate(std::move(invalidate))
    , clock(std::move(clock))
{
}

ModifierDoubleTapEventTapMonitor::ModifierDoubleTapEventTapMonitor(std::unique_ptr<State> state, std::unique_ptr<InstalledEventTap> tap)
    : m_state(std::move(state))
    , m_tap(std::move(tap))
{
}

std::shared_ptr<ModifierDoubleTapEventTapMonitor> ModifierDoubleTapEventTapMonitor::create(std::shared_ptr<platform::EventTapHub> taps,
    const platform::AccessibilityTrust& trust, Emit emit, std::shared_ptr<const platform::Clock> clock)
{
    return create(std::move(taps), trust, {}, std::move(emit), std::move(clock));
}

std::shared_ptr<ModifierDoubleTapEventTapMonitor> ModifierDoubleTapEventTapMonitor::create(std::shared_ptr<platform::EventTapHub> taps,
    const platform::AccessibilityTrust& trust, Invalidate invalidate, Emit emit, std::shared_ptr<const platform::Clock> clock)
{
    // The tap receives this object's address, so the state is made first and lives on the heap;
    // moving the unique_ptr into the monitor leaves that address valid.
    auto state = std::make_unique<State>(std::move(emit), std::move(invalidate), std::move(clock));
    auto tap = InstalledEventTap::installForState(std::move(taps), trust, doubleTapEventMask, &handleEvent, *state);
    if (!tap)
        return nullptr;
    return std::shared_ptr<ModifierDoubleTapEventTapMonitor>(new ModifierDoubleTapEventTapMonitor(std::move(state), std::move(tap)));
}

// Defined here because the header only forward-declares InstalledEventTap, and unique_ptr needs
// the complete type to delete it.
ModifierDoubleTapEventTapMonitor::~ModifierDoubleTapEventTapMonitor() = default;

std::optional<platform::ModifierKey> ModifierDoubleTapEventTapMonitor::modifierInfo(std::uint16_t keyCode)
{
    return platform::KeyCodeTable::modifierKey(keyCode);
}

void ModifierDoubleTapEventTapMonitor::handleKeyDown(State& state)
{
    invalidateDoubleTap(state);
    state.activePress.reset();
    state.lastReleasedTap.reset();
}

void ModifierDoubleTapEventTapMonitor::handleFlagsChanged(State& state, std::uint16_t keyCode, std::uint64_t flags, Instant now)
{
    auto key = modifierInfo(keyCode);
    if (!key)
        return;
    // The key's bit being clear marks a release; while it is set, the event is handled as a press.
    if ((flags & key->mask) == 0) {
        // Any release ends the press in progress. One that matches no recorded press, for instance
        // because a key down cleared it, also discards the earlier tap.
        auto press = std::exchange(state.activePress, std::nullopt);
        if (!press || press->keyCode != keyCode) {
            state.lastReleasedTap.reset();
            return;
        }
        bool modifierHeld = (flags & platform::ModifierFlags::modifierKeys) != 0;
        if (now - press->pressedAt >= tapLimit || modifierHeld) {
            state.lastReleasedTap.reset();
            return;
        }
        // A good first tap is only remembered, with its release time as the start of the allowed
        // pause.
        if (!press->completesDoubleTap) {
            state.lastReleasedTap = ReleasedTap { keyCode, now };
            return;
        }
        // Cleared before emitting, so a third quick tap counts as a new first tap: three taps emit
        // once, four emit twice.
        state.lastReleasedTap.reset();
        if (state.emit)
            state.emit(std::string(key->modifier), key->side ? std::optional<std::string>(*key->side) : std::nullopt);
        return;
    }

    // The comparison demands that this key's mask is the whole set of held modifiers, so Shift
    // pressed while Command is down fails it.
    if (state.activePress || (flags & platform::ModifierFlags::modifierKeys) != key->mask) {
        invalidateDoubleTap(state);
        state.activePress.reset();
        state.lastReleasedTap.reset();
        return;
    }
    // With a first release at 120 ms, a press at 350 ms (pause 230) completes the pair, while one
    // at 420 ms (pause 300) becomes a first tap. The verdict is stored in the press and used at
    // its release.
    bool completes = state.lastReleasedTap && state.lastReleasedTap->keyCode == keyCode && now - state.lastReleasedTap->at < tapLimit;
    if (!completes)
        state.lastReleasedTap.reset();
    state.activePress = ActivePress { keyCode, now, completes };
}

platform::TapAnswer ModifierDoubleTapEventTapMonitor::handleEvent(platform::EventTapHub& hub, const platform::TapEvent& event, void* userData)
{
    using platform::TapEventType;
    if (!userData)
        return platform::TapAnswer::pass;
    auto& state = *static_cast<State*>(userData);
    switch (event.type) {
    case TapEventType::tapDisabledByTimeout:
    case TapEventType::tapDisabledByUserInput:
        // A state driven without a tap may have no port to enable.
        if (state.eventTap)
            hub.enableTap(*state.eventTap, true);
        break;
    case TapEventType::keyDown:
        handleKeyDown(state);
        break;
    case TapEventType::flagsChanged:
        // Checked before the clock is read; handleFlagsChanged() checks again for direct callers.
        if (modifierInfo(event.keyCode))
            handleFlagsChanged(state, event.keyCode, event.flags,
                event.arrivedAt ? platform::readingAtArrival(*state.clock, platform::ClockKind::wall, *event.arrivedAt)
                                : state.clock->now(platform::ClockKind::wall));
        break;
    case TapEventType::keyUp:
        break;
    }
    return platform::TapAnswer::pass;
}

} // namespace orvek
