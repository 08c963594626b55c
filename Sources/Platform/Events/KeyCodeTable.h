#pragma once

// The program's one table of keyboard keys: key names, virtual key codes and X11 keysyms.
//
// - Key names are the web platform's KeyboardEvent `code` values ("KeyC", "Digit1", "AltLeft",
//   "F13"), the names in which shortcut bindings are stored and exchanged with the front end.
// - Virtual key codes are the macOS codes of the physical keys of an ANSI keyboard (C is 8, left
//   Option 58): every key event of the session's event taps (EventTapHub.h) and every binding
//   speaks them.
// - Keysyms are what an X server reports for a key: the X11 input back end turns them into
//   virtual key codes (and back, to grab a key) through this table only.
//
// keyCodes() reads a name as the bindings write it:
//   - "Control" alone stands for both Control keys, [59, 62]; every other supported name gives
//     one code; an unsupported name gives none;
//   - names match exactly and case-sensitively: the modifier keys ("MetaLeft", "MetaRight",
//     "ControlLeft", "ControlRight", "AltLeft", "AltRight", "ShiftLeft", "ShiftRight", "Fn"), the
//     named keys ("Space" and " ", "Tab", "Backspace", "Delete" (forward delete), "Enter" and
//     "Return", "Escape", the arrows, "Home", "End", "PageUp", "PageDown" and the punctuation keys
//     "Minus" ... "Backquote"), and the keypad ("Numpad0" to "Numpad9", "NumpadDecimal",
//     "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadEnter", "NumpadEqual",
//     "NumpadClear");
//   - "Key" and "Digit" take only the one character that follows: "Keyc" and "KeyCat" are C,
//     "Digit5" the top-row 5; "Key" with nothing after it is nothing;
//   - "F" followed by a decimal number from 1 to 20 is a function key.
// The caps-lock key (57) has a code, a keysym and a flag bit, but no name: no binding can use it.
//
// Modifier keys: modifierKey() gives the name ("command", "control", "option", "shift", "fn"),
// side ("left", "right"; none for fn) and flag bit (ModifierFlags.h) of the nine modifier keys;
// every other code, caps lock included, has none. Command maps to the Super keys of X11, Option to
// Alt; fn has no keysym.
//
// Executors: any thread (the tables are constant).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvek::platform {

// A modifier key of the keyboard.
struct ModifierKey {
    std::string_view modifier;
    std::optional<std::string_view> side;
    std::uint32_t mask = 0;

    bool operator==(const ModifierKey&) const = default;
};

class KeyCodeTable {
public:
    static constexpr std::uint16_t capsLock = 57;
    // A code that names no key: what a listen-only back end reports for a key nobody watches, so
    // that monitors still see that some other key went down, and no typed text leaves it.
    static constexpr std::uint16_t otherKey = 0xFFFF;

    // The codes of a key name (see above).
    [[nodiscard]] static std::vector<std::uint16_t> keyCodes(std::string_view name);
    // The codes of a modifier, named exactly as modifierKey() names it. With a side, the one key
    // of that side ("left" or "right" exactly), or none; fn is 63 whatever the side. Without a
    // side, every key of the modifier: shift [56, 60], command [55, 54], option [58, 61], control
    // [59, 62], fn [63]. Any other name gives none.
    [[nodiscard]] static std::vector<std::uint16_t> modifierKeyCodes(
        std::string_view modifier, std::optional<std::string_view> side);

    [[nodiscard]] static std::optional<ModifierKey> modifierKey(std::uint16_t keyCode);
    // The flag bit of a modifier name ("command", "control", "option", "shift", "fn"); 0 for any
    // other name.
    [[nodiscard]] static std::uint32_t modifierMask(std::string_view modifier);

    // The keysym of a virtual key code, and the code of a keysym; nothing for a key the table
    // does not hold.
    [[nodiscard]] static std::optional<std::uint32_t> keysym(std::uint16_t keyCode);
    [[nodiscard]] static std::optional<std::uint16_t> keyCode(std::uint32_t keysym);
};

} // namespace orvek::platform
