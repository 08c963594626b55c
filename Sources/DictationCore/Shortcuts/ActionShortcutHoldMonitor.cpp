/*
 * Compares key downs, key ups and modifier changes with the watched bindings and plain modifiers
 * in a State, and emits a phase when a hold changes. handleEvent() passes each keyboard event to
 * one of three handlers, which look for matches and leave the change to the phase helpers. Each
 * hold is a `down` flag that is updated before its event is emitted, so a repeated press emits no
 * second start. Hooks run in the middle of this and may replace the watched lists, so the loops
 * over them walk copies. setWatchedKeys() swaps in new lists and drops the flags that no longer
 * belong to any of them.
 */
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"

#include "DictationCore/Shortcuts/InstalledEventTap.h"
#include "Platform/Events/ModifierFlags.h"

#include <algorithm>
#include <utility>

namespace orvek {

using platform::Json;
using platform::ModifierFlags;
using HoldBinding = ActionShortcutHoldMonitor::ShortcutBinding;
using HoldState = ActionShortcutHoldMonitor::State;

namespace {

constexpr std::uint64_t holdTapEventMask = platform::eventMaskBit(platform::TapEventType::keyDown)
    | platform::eventMaskBit(platform::TapEventType::keyUp) | platform::eventMaskBit(platform::TapEventType::flagsChanged);

bool isRecordingBinding(const HoldBinding& binding)
{
    return binding.shortcutId.starts_with(ActionShortcutHoldMonitor::recordingPrefix);
}

// The watch-list name of a modifier, lower-cased, with its aliases; nothing for any other name.
std::optional<std::string> normalizedModifierName(std::string name)
{
    // Only A to Z are changed, by hand, so the result does not depend on the locale and bytes
    // above ASCII pass through untouched: "Shift" becomes "shift".
    std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name == "meta" || name == "command")
        return "command";
    if (name == "control" || name == "ctrl")
        return "control";
    if (name == "alt" || name == "option")
        return "option";
    if (name == "shift")
        return "shift";
    return std::nullopt;
}

// A field of another type reads as absent, so a malformed entry is skipped instead of raising a
// JSON type error.
std::optional<std::string> textField(const Json& entry, const char* key)
{
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// "modifiers" as a list of texts; absent, or anything but a list of texts, is empty.
std::vector<std::string> modifierNames(const Json& entry)
{
    auto found = entry.find("modifiers");
    if (found == entry.end() || !found->is_array())
        return {};
    std::vector<std::string> names;
    for (const auto& name : *found) {
        // One wrong element discards the whole list: ["shift", 5] yields no names at all, and the
        // binding then requires no modifiers.
        if (!name.is_string())
            return {};
        names.push_back(name.get<std::string>());
    }
    return names;
}

// Compares masks only; a requirement's side plays no part here. With Shift and Command held, an
// ordinary binding that requires just Shift fails, because the flags must be equal, while a
// recording binding with the same requirement passes.
bool passesModifierTest(const HoldBinding& binding, std::uint64_t flags)
{
    if (isRecordingBinding(binding)) {
        return std::ranges::all_of(binding.modifiers, [flags](const auto& requirement) {
            auto mask = platform::KeyCodeTable::modifierMask(requirement.modifier);
            // A name without a mask must fail explicitly, since (flags & 0) == 0 would hold for
            // every event.
            return mask != 0 && (flags & mask) == mask;
        });
    }
    std::uint64_t required = 0;
    for (const auto& requirement : binding.modifiers) {
        auto mask = platform::KeyCodeTable::modifierMask(requirement.modifier);
        if (mask == 0)
            return false;
        // Combining with OR makes duplicate requirements harmless: Shift listed twice still gives
        // the one Shift bit.
        required |= mask;
    }
    // Pressing a modifier key sets its own bit in the flags, so without this a binding on a bare
    // modifier key could not equal the flags of its own press.
    if (auto key = platform::KeyCodeTable::modifierKey(binding.keyCode))
        required |= key->mask;
    return required == (flags & ModifierFlags::modifierKeys);
}

void emitEvent(const HoldState& state, const Json& event)
{
    if (state.emit)
        state.emit(event);
}

// Looks up with find() so that a mere query adds no entry to the map; a key without an entry
// counts as up.
bool isDown(const auto& runtimes, const auto& key)
{
    auto found = runtimes.find(key);
    return found != runtimes.end() && found->second.down;
}

// A plain modifier event: {"modifier", "phase", "side"}.
Json plainModifierEvent(const platform::ModifierKey& key, const char* phase)
{
    Json event = { { "modifier", key.modifier }, { "phase", phase } };
    if (key.side)
        event["side"] = *key.side;
    return event;
}

// Expects "holdStart" or "holdEnd"; any text other than "holdStart" is taken as an end. Nothing
// happens when the flag already has the wanted value, which is what silences auto-repeats and a
// second end.
void emitBindingPhase(HoldState& state, const HoldBinding& binding, const char* phase)
{
    bool start = std::string_view(phase) == "holdStart";
    if (isDown(state.bindingRuntime, binding.shortcutId) == start)
        return;
    // Set before emitting, so that a hook which looks at the state or changes the watched keys
    // sees the new phase.
    state.bindingRuntime[binding.shortcutId].down = start;
    Json event = { { "shortcutId", binding.shortcutId }, { "phase", phase } };
    if (auto key = platform::KeyCodeTable::modifierKey(binding.keyCode)) {
        event["modifier"] = key->modifier;
        if (key->side)
            event["side"] = *key->side;
    }
    emitEvent(state, event);
}

void cancelBindingPhase(HoldState& state, const HoldBinding& binding)
{
    if (!isDown(state.bindingRuntime, binding.shortcutId))
        return;
    // A preserved hold keeps its flag down, so the later release of its key still emits "holdEnd".
    if (state.preserveActiveHold && state.preserveActiveHold(binding.shortcutId))
        return;
    state.bindingRuntime[binding.shortcutId].down = false;
    emitEvent(state, { { "shortcutId", binding.shortcutId }, { "phase", "cancel" } });
}

// Unlike a binding, a plain modifier hold is cancelled without asking preserveActiveHold.
void cancelPreviousPhase(HoldState& state, std::uint16_t keyCode)
{
    if (!isDown(state.previousRuntime, keyCode))
        return;
    state.previousRuntime[keyCode].down = false;
    if (auto key = platform::KeyCodeTable::modifierKey(keyCode))
        emitEvent(state, plainModifierEvent(*key, "cancel"));
}

// Cancels the held plain modifiers other than `except`, then the held ordinary bindings on keys
// other than `pressed`. The lists are copied first: a hook may replace them.
void cancelOthers(HoldState& state, std::uint16_t pressed, std::optional<std::uint16_t> except)
{
    auto watched = state.previousWatched;
    for (auto keyCode : watched) {
        // An empty `except` equals no key code, so a key down, which passes none, cancels all held
        // plain modifiers.
        if (keyCode != except)
            cancelPreviousPhase(state, keyCode);
    }
    auto bindings = state.bindings;
    for (const auto& binding : bindings) {
        // Bindings on the pressed key itself are spared; otherwise each auto-repeat of a held
        // combination would cancel its own hold.
        if (!isRecordingBinding(binding) && binding.keyCode != pressed)
            cancelBindingPhase(state, binding);
    }
}

// Ends every held binding that requires the released modifier; whether any hold ended.
bool stopBindingsRequiringReleasedModifier(HoldState& state, const platform::ModifierKey& released)
{
    bool ended = false;
    auto bindings = state.bindings;
    for (const auto& binding : bindings) {
        // A requirement without a side is met by the left or the right key; one with a side ends
        // only on that side's release.
        auto requirement = std::ranges::find_if(binding.modifiers, [&released](const auto& requirement) {
            return requirement.modifier == released.modifier && (!requirement.side || requirement.side == released.side);
        });
        // The flag is read afresh for each binding: when two bindings share an id, the first one
        // ends the hold and the second is skipped.
        if (requirement == binding.modifiers.end() || !isDown(state.bindingRuntime, binding.shortcutId))
            continue;
        emitBindingPhase(state, binding, "holdEnd");
        ended = true;
    }
    return ended;
}

} // namespace

// Starts with nothing watched, nothing held and no tap. Each hook is tested before it is called,
// so a State driven without a monitor may leave them unset.
ActionShortcutHoldMonitor::State::State(Emit emit)
    : emit(std::move(emit))
{
}

ActionShortcutHoldMonitor::ActionShortcutHoldMonitor(std::unique_ptr<State> state, std::unique_ptr<InstalledEventTap> tap)
    : m_state(std::move(state))
    , m_tap(std::move(tap))
{
}

std::shared_ptr<ActionShortcutHoldMonitor> ActionShortcutHoldMonitor::create(
    std::shared_ptr<platform::EventTapHub> taps, const platform::AccessibilityTrust& trust, Emit emit)
{
    return create(std::move(taps), trust, {}, {}, std::move(emit));
}

std::shared_ptr<ActionShortcutHoldMonitor> ActionShortcutHoldMonitor::create(std::shared_ptr<platform::EventTapHub> taps,
    const platform::AccessibilityTrust& trust, InvalidatePending invalidatePending, PreserveActiveHold preserveActiveHold,
    Emit emit)
{
    // Held on the heap because the tap keeps the state's address as user data; moving the pointer
    // into the monitor leaves that address unchanged.
    auto state = std::make_unique<State>(std::move(emit));
    // The hooks must be in place before the tap is installed, since it is already enabled when
    // installForState() returns.
    state->invalidatePending = std::move(invalidatePending);
    state->preserveActiveHold = std::move(preserveActiveHold);
    auto tap = InstalledEventTap::installForState(std::move(taps), trust, holdTapEventMask, &handleEvent, *state);
    if (!tap)
        return nullptr;
    return std::shared_ptr<ActionShortcutHoldMonitor>(new ActionShortcutHoldMonitor(std::move(state), std::move(tap)));
}

// Defined here, where InstalledEventTap is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
ActionShortcutHoldMonitor::~ActionShortcutHoldMonitor() = default;

std::vector<std::uint16_t> ActionShortcutHoldMonitor::keyCodes(std::string_view domCode)
{
    return platform::KeyCodeTable::keyCodes(domCode);
}

std::vector<std::uint16_t> ActionShortcutHoldMonitor::keyCodes(std::string_view modifier, std::optional<std::string_view> side)
{
    return platform::KeyCodeTable::modifierKeyCodes(modifier, side);
}

std::optional<ActionShortcutHoldMonitor::ModifierInfo> ActionShortcutHoldMonitor::modifierInfo(std::uint16_t keyCode)
{
    return platform::KeyCodeTable::modifierKey(keyCode);
}

// Both lists are built completely before the state is touched. An id that is held and appears in
// the old and new lists keeps its flag, so its release is still reported.
void ActionShortcutHoldMonitor::setWatchedKeys(const Json& entries)
{
    std::set<std::uint16_t> watched;
    std::vector<ShortcutBinding> bindings;
    // Stands in for input that is not an array. Being a named constant, it lets the loop refer to
    // either value without copying.
    static const Json noEntries = Json::array();
    for (const auto& entry : entries.is_array() ? entries : noEntries) {
        if (!entry.is_object())
            continue;
        bool added = false;
        auto shortcutId = textField(entry, "shortcutId");
        auto key = textField(entry, "key");
        if (shortcutId && key) {
            std::vector<ModifierRequirement> requirements;
            for (auto& name : modifierNames(entry)) {
                if (auto modifier = normalizedModifierName(std::move(name)))
                    requirements.push_back({ *modifier, std::nullopt });
            }
            for (auto code : keyCodes(*key)) {
                bindings.push_back({ *shortcutId, code, requirements });
                added = true;
            }
        }
        if (added)
            continue;
        // This name is looked up as written, whereas the names in a binding's "modifiers" are
        // lower-cased and their aliases resolved first.
        if (auto modifier = textField(entry, "modifier")) {
            auto side = textField(entry, "side");
            for (auto code : keyCodes(*modifier, side ? std::optional<std::string_view>(*side) : std::nullopt))
                watched.insert(code);
        }
    }

    // The hub learns which keys the bindings name: a back end that hides typed keys (X11) keeps
    // these, and the modifier keys, recognisable.
    std::vector<std::uint16_t> bindingKeys;
    for (const auto& binding : bindings)
        bindingKeys.push_back(binding.keyCode);
    m_tap->setWatchedKeyCodes(std::move(bindingKeys));

    auto& state = *m_state;
    // Each list is replaced before its flags are pruned, because the pruning tests against the new
    // list.
    state.previousWatched = std::move(watched);
    std::erase_if(state.previousRuntime, [&state](const auto& entry) { return !state.previousWatched.contains(entry.first); });
    state.bindings = std::move(bindings);
    std::erase_if(state.bindingRuntime, [&state](const auto& entry) {
        return std::ranges::none_of(state.bindings, [&entry](const auto& binding) { return binding.shortcutId == entry.first; });
    });
}

bool ActionShortcutHoldMonitor::handleKeyDown(State& state, std::uint64_t flags, std::uint16_t keyCode)
{
    if (state.invalidatePending)
        state.invalidatePending();
    bool consumed = false;
    auto bindings = state.bindings;
    for (const auto& binding : bindings) {
        if (binding.keyCode == keyCode && passesModifierTest(binding, flags)) {
            // Also when the combination is held already: its auto-repeats are withheld silently.
            emitBindingPhase(state, binding, "holdStart");
            consumed = true;
        }
    }
    // Comes after the matches, so the new combination's "holdStart" precedes the "cancel" of the
    // one it replaces. It also runs when nothing matched: any other key interrupts a hold.
    cancelOthers(state, keyCode, std::nullopt);
    return consumed;
}

// Takes no flags: a release belongs to a binding if its key matches and the hold is still down. If
// Command is let go first in a held Command+K, that release ends the hold, and the later key up of
// K finds nothing held and passes through.
bool ActionShortcutHoldMonitor::handleKeyUp(State& state, std::uint16_t keyCode)
{
    bool consumed = false;
    auto bindings = state.bindings;
    for (const auto& binding : bindings) {
        if (binding.keyCode == keyCode && isDown(state.bindingRuntime, binding.shortcutId)) {
            emitBindingPhase(state, binding, "holdEnd");
            consumed = true;
        }
    }
    return consumed;
}

bool ActionShortcutHoldMonitor::handleFlagsChanged(State& state, std::uint64_t flags, std::uint16_t keyCode)
{
    auto key = modifierInfo(keyCode);
    if (!key)
        return false;
    bool consumed = false;
    // The event does not say whether the key went down or up; the modifier's bit in the flags
    // decides, and a clear bit means release.
    if ((flags & key->mask) == 0) {
        if (state.previousWatched.contains(keyCode) && isDown(state.previousRuntime, keyCode)) {
            state.previousRuntime[keyCode].down = false;
            emitEvent(state, plainModifierEvent(*key, "holdEnd"));
        }
        auto bindings = state.bindings;
        for (const auto& binding : bindings) {
            if (binding.keyCode == keyCode && isDown(state.bindingRuntime, binding.shortcutId)) {
                emitBindingPhase(state, binding, "holdEnd");
                consumed = consumed || isRecordingBinding(binding);
            }
        }
        // A binding ended in the loop above is no longer down, so it is not ended twice here.
        if (stopBindingsRequiringReleasedModifier(state, *key))
            consumed = true;
        return consumed;
    }

    if (state.invalidatePending)
        state.invalidatePending();
    // Interrupted holds are cancelled before any new one starts, the reverse of handleKeyDown().
    // This key's own plain hold is exempt.
    cancelOthers(state, keyCode, keyCode);
    // Equality with the key's own mask means it is held alone. If Shift is down when Command is
    // pressed, the flags carry both bits, so Command starts no plain hold, and Shift's was
    // cancelled just above.
    if (state.previousWatched.contains(keyCode) && (flags & ModifierFlags::modifierKeys) == key->mask
        && !isDown(state.previousRuntime, keyCode)) {
        state.previousRuntime[keyCode].down = true;
        emitEvent(state, plainModifierEvent(*key, "holdStart"));
    }
    auto bindings = state.bindings;
    for (const auto& binding : bindings) {
        if (binding.keyCode == keyCode && passesModifierTest(binding, flags)) {
            emitBindingPhase(state, binding, "holdStart");
            consumed = consumed || isRecordingBinding(binding);
        }
    }
    return consumed;
}

platform::TapAnswer ActionShortcutHoldMonitor::handleEvent(platform::EventTapHub& hub, const platform::TapEvent& event, void* userData)
{
    using platform::TapEventType;
    // Without a state there is nothing to match against, so the event goes on to the other
    // applications.
    if (!userData)
        return platform::TapAnswer::pass;
    auto& state = *static_cast<State*>(userData);
    bool consumed = false;
    switch (event.type) {
    case TapEventType::tapDisabledByTimeout:
    case TapEventType::tapDisabledByUserInput:
        // The port is recorded only once installation has succeeded, and a State driven directly
        // has none.
        if (state.eventTap)
            hub.enableTap(*state.eventTap, true);
        break;
    case TapEventType::keyDown:
        consumed = handleKeyDown(state, event.flags, event.keyCode);
        break;
    case TapEventType::flagsChanged:
        consumed = handleFlagsChanged(state, event.flags, event.keyCode);
        break;
    case TapEventType::keyUp:
        consumed = handleKeyUp(state, event.keyCode);
        break;
    }
    return consumed ? platform::TapAnswer::withhold : platform::TapAnswer::pass;
}

} // namespace orvek
