// The pure rules over binding dictionaries: the defaults, acceptance, the stored form, restoring
// saved bindings, equality, display hints and analytics descriptions.

#include "CaptureCore/Services/ShortcutAnalytics.h"
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"

#include <algorithm>
#include <set>

namespace orvek {

namespace {

using ShortcutModifierSet = std::set<std::string, std::less<>>;

// Reads one text entry without ever failing: a binding that is not an object, a missing entry and
// an entry of another type all give nullopt, so the callers treat a damaged entry as an absent
// one.
std::optional<std::string> shortcutTextEntry(const platform::Json& binding, std::string_view key)
{
    if (!binding.is_object())
        return std::nullopt;
    auto found = binding.find(key);
    if (found == binding.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The set of a binding's modifiers; a missing list, or one with an entry that is not text, is the
// empty set.
ShortcutModifierSet shortcutModifierSet(const platform::Json& binding)
{
    if (!binding.is_object())
        return {};
    auto found = binding.find("modifiers");
    if (found == binding.end() || !found->is_array())
        return {};
    ShortcutModifierSet result;
    for (const auto& element : *found) {
        if (!element.is_string())
            return {};
        // A set drops order and repeats, so ["shift", "control"] and ["control", "shift"] compare
        // equal wherever bindings are matched.
        result.insert(element.get<std::string>());
    }
    return result;
}

bool isShortcutModifierCode(std::string_view key)
{
    const auto& codes = ShortcutController::modifierCodes;
    return std::find(codes.begin(), codes.end(), key) != codes.end();
}

bool isShortcutId(std::string_view id)
{
    const auto& ids = ShortcutController::ids;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Refused as the key of a binding even together with modifiers.
constexpr std::array<std::string_view, 5> shortcutForbiddenKeys { "CapsLock", "Tab", "Enter", "NumpadEnter",
    "Backspace" };
// The two lists name the same keys differently: a modifiers list says "alt" and "meta", a double
// tap says "option" and "command". Names are matched exactly, so they cannot be swapped between
// the lists.
constexpr std::array<std::string_view, 4> shortcutModifierNames { "control", "alt", "meta", "shift" };
constexpr std::array<std::string_view, 4> shortcutDoubleTapKeys { "control", "option", "command", "fn" };

template <std::size_t count>
bool shortcutListHolds(const std::array<std::string_view, count>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> shortcutModifierSymbols { {
    { "control", "\u2303" },
    { "alt", "\u2325" },
    { "meta", "\u2318" },
    { "shift", "\u21E7" },
} };

// "fn" has no entry here, so its hint falls back to the word itself: "fn ×2".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> shortcutDoubleTapSymbols { {
    { "option", "\u2325" },
    { "control", "\u2303" },
    { "command", "\u2318" },
} };

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> shortcutKeyLabels { {
    { "AltLeft", "Left Option" },
    { "AltRight", "Right Option" },
    { "MetaLeft", "Left Command" },
    { "MetaRight", "Right Command" },
    { "ControlLeft", "Left Control" },
    { "ControlRight", "Right Control" },
    { "ShiftLeft", "Left Shift" },
    { "ShiftRight", "Right Shift" },
} };

template <std::size_t count>
std::optional<std::string_view> shortcutLookUp(
    const std::array<std::pair<std::string_view, std::string_view>, count>& table, std::string_view name)
{
    for (const auto& [key, value] : table) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// The key of each id that, with exactly Control and Option, marks a retired binding.
std::optional<std::string> shortcutRetiredControlOptionKey(std::string_view id)
{
    if (id == "record")
        return "Space";
    if (id == "capture")
        return "KeyS";
    if (id == "draw")
        return "KeyD";
    return std::nullopt;
}

} // namespace

// Built on the first call and kept for the life of the process, so references and iterators into
// it stay valid.
const ShortcutController::Bindings& ShortcutController::defaults()
{
    static const Bindings table = [] {
        using platform::Json;
        Bindings bindings;
        bindings["record"] = Json { { "key", "KeyC" }, { "modifiers", Json::array({ "control", "shift" }) },
            { "persisted",
                Json { { "keyLabel", "C" }, { "modifierLabels", Json::array({ "Control", "Shift" }) } } } };
        bindings["capture"] = Json { { "modifiers", Json::array() }, { "doubleTapKey", "option" },
            { "persisted",
                Json { { "keyLabel", "" }, { "modifierLabels", Json::array() },
                    { "doubleTapKey", "double_option" } } } };
        bindings["draw"]
            = Json { { "key", "AltLeft" }, { "modifiers", Json::array() }, { "eitherSide", true },
                  { "persisted", Json { { "keyLabel", "Alt Left" }, { "modifierLabels", Json::array() } } } };
        return bindings;
    }();
    return table;
}

// The checks run in a fixed order and the first one that fails supplies the message. An accepted
// binding has no message, but the form it takes and, for the two key forms, its key. A double tap
// is looked for before a key, so a value holding both is judged as a double tap and its key is not
// examined.
ShortcutController::BindingCheck ShortcutController::checkBinding(
    std::string_view id, const Binding& value, const Bindings& current)
{
    auto refuse = [](std::string_view message) {
        return BindingCheck { std::string(message), BindingForm::empty, {} };
    };
    if (!isShortcutId(id) || !value.is_object())
        return refuse(chooseDifferentMessage);
    auto modifiersEntry = value.find("modifiers");
    if (modifiersEntry == value.end() || !modifiersEntry->is_array()
        || !std::all_of(
            modifiersEntry->begin(), modifiersEntry->end(), [](const auto& m) { return m.is_string(); }))
        return refuse(chooseDifferentMessage);
    ShortcutModifierSet modifiers;
    for (const auto& element : *modifiersEntry) {
        // insert() reports a name that is already there, so a list such as ["shift", "shift"] is
        // refused and not silently shortened.
        if (!modifiers.insert(element.get<std::string>()).second)
            return refuse(chooseDifferentMessage);
    }
    for (const auto& modifier : modifiers) {
        if (!shortcutListHolds(shortcutModifierNames, modifier))
            return refuse(chooseDifferentMessage);
    }
    auto persisted = value.find("persisted");
    if (persisted == value.end() || !persisted->is_object())
        return refuse(chooseDifferentMessage);

    // Asks the question of each other known shortcut that has a binding. The shortcut's own id is
    // skipped, so saving its present binding again is no conflict.
    auto others = [&](auto&& conflicts) {
        for (auto other : ids) {
            if (other == id)
                continue;
            auto found = current.find(other);
            if (found != current.end() && conflicts(found->second))
                return true;
        }
        return false;
    };

    if (auto doubleTapKey = shortcutTextEntry(value, "doubleTapKey")) {
        if (!shortcutListHolds(shortcutDoubleTapKeys, *doubleTapKey))
            return refuse(doubleTapKeyMessage);
        if (!modifiers.empty())
            return refuse(doubleTapModifiersMessage);
        if (others([&](const Binding& other) {
                return shortcutTextEntry(other, "doubleTapKey") == doubleTapKey;
            }))
            return refuse(doubleTapInUseMessage);
        return { std::nullopt, BindingForm::doubleTap, {} };
    }

    auto key = shortcutTextEntry(value, "key");
    // Neither a double tap nor a key is an accepted, empty binding: the shortcut then has nothing
    // to press.
    if (!key)
        return { std::nullopt, BindingForm::empty, {} };
    auto modifierKey = isShortcutModifierCode(*key);
    // A key that is not itself a modifier needs at least one modifier, so a bare "KeyC" is
    // refused. The name must also stand for exactly one key code.
    if (shortcutListHolds(shortcutForbiddenKeys, *key) || (!modifierKey && modifiers.empty())
        || ActionShortcutHoldMonitor::keyCodes(*key).size() != 1)
        return refuse(unusableKeyMessage);
    // Only key combinations conflict by key: a modifier-key binding may share its key with
    // another shortcut (the draw hold and a capture tap of the same Option key).
    if (!modifierKey && others([&](const Binding& other) {
            return shortcutTextEntry(other, "key") == key && shortcutModifierSet(other) == modifiers;
        }))
        return refuse(inUseMessage);
    return { std::nullopt, modifierKey ? BindingForm::modifierKey : BindingForm::keyCombination, *key };
}

// Removes the entries that do not belong to the accepted form, working on a copy. This matters
// because shortcutHint() and needsModifierMonitor() look at "doubleTapKey" first: one left beside
// a key would win over it. The value must be one that checkBinding() accepted; its modifiers and
// "persisted" are kept for every form.
ShortcutController::Binding ShortcutController::storedBinding(const Binding& value, BindingForm form)
{
    auto stored = value;
    stored.erase("request");
    stored.erase("id");
    if (form != BindingForm::keyCombination && form != BindingForm::modifierKey)
        stored.erase("key");
    if (form != BindingForm::doubleTap)
        stored.erase("doubleTapKey");
    return stored;
}

// Gives the default when nothing is saved or the saved binding is a retired one, and otherwise the
// saved binding unchanged, without running checkBinding() on it. The result is empty only when
// nothing is saved and the id has no default.
std::optional<ShortcutController::Binding> ShortcutController::restoredBinding(
    std::string_view id, const std::optional<Binding>& saved)
{
    auto fallback = defaults().find(id);
    if (!saved) {
        if (fallback == defaults().end())
            return std::nullopt;
        return fallback->second;
    }
    auto modifiers = shortcutModifierSet(*saved);
    auto key = shortcutTextEntry(*saved, "key");
    // For example, a saved "capture" of Control, Option and "KeyS" comes back as the default
    // double tap of Option. Control, Shift and "KeyC" for "record" is the default combination
    // itself, so there the replacement only renews the other entries, such as the labels.
    auto retired = (modifiers == ShortcutModifierSet { "control", "alt" }
                       && key == shortcutRetiredControlOptionKey(id))
        || (id == "record" && key == "Space" && modifiers == ShortcutModifierSet { "meta", "shift" })
        || (id == "record" && key == "KeyC" && modifiers == ShortcutModifierSet { "control", "shift" })
        || (id == "record" && shortcutTextEntry(*saved, "doubleTapKey") == "fn" && modifiers.empty()
            && (!key || key->empty()));
    if (retired && fallback != defaults().end())
        return fallback->second;
    return *saved;
}

// Compares only what is pressed. Labels under "persisted" and the "eitherSide" flag do not count,
// and an entry missing on both sides is equal.
bool ShortcutController::sameBinding(const Binding& a, const Binding& b)
{
    return shortcutTextEntry(a, "key") == shortcutTextEntry(b, "key")
        && shortcutTextEntry(a, "doubleTapKey") == shortcutTextEntry(b, "doubleTapKey")
        && shortcutModifierSet(a) == shortcutModifierSet(b);
}

std::string ShortcutController::shortcutHint(std::string_view id, const std::optional<Binding>& binding)
{
    if (!binding)
        return {};
    if (auto doubleTapKey = shortcutTextEntry(*binding, "doubleTapKey")) {
        auto symbol = shortcutLookUp(shortcutDoubleTapSymbols, *doubleTapKey);
        return (symbol ? std::string(*symbol) : *doubleTapKey) + " \u00D72";
    }
    auto key = shortcutTextEntry(*binding, "key");
    if (key && !key->empty()) {
        auto eitherSide = binding->find("eitherSide");
        // The flag decides alone: neither the key's name nor the modifiers are shown.
        if (eitherSide != binding->end() && eitherSide->is_boolean() && eitherSide->get<bool>())
            return "Option";
        std::string hint;
        // Walks the saved list and not the sorted set, so the symbols keep the saved order:
        // ["control", "shift"] with the label "C" gives "⌃⇧C". Names without a symbol are left
        // out.
        auto modifiers = binding->find("modifiers");
        if (modifiers != binding->end() && modifiers->is_array()) {
            for (const auto& modifier : *modifiers) {
                if (!modifier.is_string())
                    continue;
                if (auto symbol = shortcutLookUp(shortcutModifierSymbols, modifier.get<std::string>()))
                    hint += *symbol;
            }
        }
        // The fixed names come before the saved label, so "AltLeft" reads "Left Option" even where
        // the saved label is "Alt Left". The raw key name is the last resort.
        if (auto label = shortcutLookUp(shortcutKeyLabels, *key))
            return hint + std::string(*label);
        auto persisted = binding->find("persisted");
        if (persisted != binding->end()) {
            if (auto label = shortcutTextEntry(*persisted, "keyLabel"))
                return hint + *label;
        }
        return hint + *key;
    }
    // Reached by a binding without a key or double tap; a missing binding has already returned an
    // empty hint, for "draw" too.
    return id == "draw" ? "Enter" : "";
}

// True as soon as one binding is a double tap, uses a modifier as its key, or is a "draw" with a
// key of any kind. An empty dictionary needs no monitor.
bool ShortcutController::needsModifierMonitor(const Bindings& bindings)
{
    return std::any_of(bindings.begin(), bindings.end(), [](const auto& entry) {
        const auto& [id, binding] = entry;
        // Only the presence of the entry counts, whatever its value.
        if (binding.is_object() && binding.contains("doubleTapKey"))
            return true;
        auto key = shortcutTextEntry(binding, "key");
        return key && (isShortcutModifierCode(*key) || id == "draw");
    });
}

platform::Json ShortcutController::persisted() const
{
    auto result = platform::Json::object();
    for (const auto& [id, binding] : m_bindings) {
        auto found = binding.find("persisted");
        // A binding without a usable "persisted" object still gets an entry, an empty object, so
        // the result has the same ids as the bindings.
        result[id] = found != binding.end() && found->is_object() ? *found : platform::Json::object();
    }
    return result;
}

bool ShortcutController::needsModifierMonitor() const
{
    return needsModifierMonitor(m_bindings);
}

std::string ShortcutController::shortcutHint(std::string_view id) const
{
    const auto* binding = bindingOf(id);
    return shortcutHint(id, binding ? std::optional<Binding>(*binding) : std::nullopt);
}

// An id without a binding is compared as its own default and so counts as "default".
std::string ShortcutController::analyticsClassification(std::string_view id) const
{
    auto fallback = defaults().find(id);
    auto standard = fallback != defaults().end() ? fallback->second : platform::Json::object();
    const auto* binding = bindingOf(id);
    return sameBinding(binding ? *binding : standard, standard) ? "default" : "custom";
}

// Describes the binding in force, else the default, else an empty object for an id that has
// neither.
std::string ShortcutController::analyticsBinding(std::string_view id) const
{
    if (const auto* binding = bindingOf(id))
        return ShortcutAnalytics::identifier(*binding);
    auto fallback = defaults().find(id);
    return ShortcutAnalytics::identifier(
        fallback != defaults().end() ? fallback->second : platform::Json::object());
}

// The pointer leads into m_bindings and must not be kept across a change to it; nullptr means the
// id has no binding.
const ShortcutController::Binding* ShortcutController::bindingOf(std::string_view id) const
{
    auto found = m_bindings.find(id);
    return found != m_bindings.end() ? &found->second : nullptr;
}

} // namespace orvek
