/*
 * Reduces a shortcut binding to an identifier from a fixed vocabulary and checks whether a text
 * belongs to that vocabulary. identifier looks for a double tap first, then for a key with its
 * modifiers, and falls back to "unset" or "unknown" rather than passing on the input's own words.
 * isValid takes such a text apart again using the same tables and keys(), so a change to a table
 * changes both directions together.
 */
#include "CaptureCore/Services/ShortcutAnalytics.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace orvek {

namespace {

// Input modifier names with their output names, in output order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> modifierTable { {
    { "control", "Control" },
    { "alt", "Alt" },
    { "meta", "Meta" },
    { "shift", "Shift" },
} };

// The input words differ from those of modifierTable: a double tap says "option" and "command"
// where a modifier list says "alt" and "meta".
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> doubleTapTable { {
    { "control", "double:Control" },
    { "option", "double:Alt" },
    { "command", "double:Meta" },
    { "fn", "double:Fn" },
} };

// A binding that is not an object gives nothing for any key, which is how identifier comes to
// answer "unset" for it.
std::optional<std::string> textEntry(const platform::Json& binding, std::string_view key)
{
    if (!binding.is_object()) {
        return std::nullopt;
    }
    auto found = binding.find(key);
    if (found == binding.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The modifiers as a list of texts; absent or not a list of texts counts as empty.
std::vector<std::string> modifiersOf(const platform::Json& binding)
{
    // The object check is left out here because identifier calls this only after textEntry has
    // found "key", which proves that the binding is an object.
    auto found = binding.find("modifiers");
    if (found == binding.end() || !found->is_array()) {
        return {};
    }
    std::vector<std::string> result;
    for (const auto& element : *found) {
        if (!element.is_string()) {
            // One element that is not text discards the whole list, so ["shift", 5] counts as no
            // modifiers, not as Shift alone.
            return {};
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

} // namespace

const std::set<std::string, std::less<>>& ShortcutAnalytics::keys()
{
    // Built once: 26 letters, 20 digit and numpad digit names, 20 function keys and 39 others make
    // 105. The transparent std::less<> lets isValid look up a string_view without building a
    // string.
    static const std::set<std::string, std::less<>> table = [] {
        std::set<std::string, std::less<>> names;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            names.insert(std::string("Key") + letter);
        }
        for (char digit = '0'; digit <= '9'; ++digit) {
            names.insert(std::string("Digit") + digit);
            names.insert(std::string("Numpad") + digit);
        }
        for (int number = 1; number <= 20; ++number) {
            names.insert("F" + std::to_string(number));
        }
        for (const char* name :
            { "Space", "Delete", "Enter", "Escape", "ArrowLeft", "ArrowRight", "ArrowDown", "ArrowUp", "Home", "End",
                "PageUp", "PageDown", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon",
                "Quote", "Comma", "Period", "Slash", "Backquote", "NumpadDecimal", "NumpadAdd", "NumpadSubtract",
                "NumpadMultiply", "NumpadDivide", "NumpadEqual", "NumpadClear", "ControlLeft", "ControlRight",
                "AltLeft", "AltRight", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Fn" }) {
            names.insert(name);
        }
        return names;
    }();
    return table;
}

const std::set<std::string, std::less<>>& ShortcutAnalytics::snapshotKeys()
{
    static const std::set<std::string, std::less<>> table { "binding_record", "binding_capture", "binding_draw" };
    return table;
}

std::string ShortcutAnalytics::identifier(const platform::Json& binding)
{
    // A text under doubleTapKey decides the result alone: an unlisted word gives "unknown" even
    // when a usable "key" is present.
    if (auto doubleTap = textEntry(binding, "doubleTapKey")) {
        for (const auto& [input, output] : doubleTapTable) {
            if (*doubleTap == input) {
                return std::string(output);
            }
        }
        return "unknown";
    }
    auto key = textEntry(binding, "key");
    if (!key) {
        return "unset";
    }
    // The two alternative spellings are folded before the lookup, since keys() holds only "Space"
    // and "Enter". An empty key text is not "unset"; it fails the lookup and gives "unknown".
    std::string name = *key == " " ? "Space" : *key == "Return" ? "Enter" : *key;
    if (!keys().contains(name)) {
        return "unknown";
    }
    // One flag for each table row, so the output order does not depend on the input order:
    // ["shift", "control"] with "KeyC" gives "Control+Shift+KeyC". A flag already set marks a
    // repeated modifier, which makes the binding "unknown".
    std::array<bool, modifierTable.size()> present {};
    for (const auto& modifier : modifiersOf(binding)) {
        bool known = false;
        for (std::size_t i = 0; i < modifierTable.size(); ++i) {
            if (modifier == modifierTable[i].first) {
                if (present[i]) {
                    return "unknown";
                }
                present[i] = known = true;
            }
        }
        if (!known) {
            return "unknown";
        }
    }
    // This must follow the vocabulary check, because "AltEither" is not in keys(). A binding that
    // names "AltEither" as its key is therefore "unknown"; only AltLeft with a true eitherSide
    // produces it.
    auto eitherSide = binding.find("eitherSide");
    if (name == "AltLeft" && eitherSide != binding.end() && eitherSide->is_boolean() && eitherSide->get<bool>()) {
        name = "AltEither";
    }
    std::string result;
    for (std::size_t i = 0; i < modifierTable.size(); ++i) {
        if (present[i]) {
            result += modifierTable[i].second;
            result += '+';
        }
    }
    return result + name;
}

bool ShortcutAnalytics::isValid(std::string_view text)
{
    if (text == "unset" || text == "unknown") {
        return true;
    }
    for (const auto& entry : doubleTapTable) {
        if (text == entry.second) {
            return true;
        }
    }
    // The split yields at least one piece, so parts.back() exists even for an empty text, whose
    // single empty piece then fails as a key.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    std::string_view last = parts.back();
    if (!keys().contains(last) && last != "AltEither") {
        return false;
    }
    // The modifiers must appear in table order, each at most once: walk the table forward.
    std::size_t next = 0;
    // The last piece is the key, so only those before it are matched as modifiers. In
    // "Shift+Control+KeyA", Shift matches row 3 and moves next to 4, leaving no row for Control,
    // so the text is refused. Stepping past each match also refuses "Alt+Alt+KeyA".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        while (next < modifierTable.size() && modifierTable[next].second != parts[i]) {
            ++next;
        }
        if (next == modifierTable.size()) {
            return false;
        }
        ++next;
    }
    return true;
}

} // namespace orvek
