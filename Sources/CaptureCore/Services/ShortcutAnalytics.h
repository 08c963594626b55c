#pragma once

// Shortcut bindings described for analytics by identifiers of a closed vocabulary
// ("Control+Shift+KeyC", "double:Alt", "AltEither"), never by free text.
//
// A binding description is the dictionary the shortcut settings keep for one shortcut: "key"
// (text key name), "modifiers" (list of "control", "alt", "meta", "shift"), "doubleTapKey" (text)
// and "eitherSide" (Boolean). Entries of another kind count as absent.
//
// A namespace of static functions over constant tables; safe from any thread.

#include "Platform/Json/Json.h"

#include <set>
#include <string>
#include <string_view>

namespace orvek {

class ShortcutAnalytics {
public:
    ShortcutAnalytics() = delete;

    // The identifier of a binding: a double-tap identifier, the modifiers in the order Control,
    // Alt, Meta, Shift followed by the key name joined with "+", "unset" for an empty binding and
    // "unknown" for one outside the vocabulary.
    [[nodiscard]] static std::string identifier(const platform::Json& binding);

    // Whether a text is an identifier that identifier() can produce.
    [[nodiscard]] static bool isValid(std::string_view text);

    // The settings-snapshot parameters that carry shortcut identifiers.
    [[nodiscard]] static const std::set<std::string, std::less<>>& snapshotKeys();

    // The 105 key names of the vocabulary.
    [[nodiscard]] static const std::set<std::string, std::less<>>& keys();
};

} // namespace orvek
