/*
 * Translates between key names, virtual key codes and X11 keysyms by linear search over two
 * constant tables. keyRows holds one row per physical key and serves names and keysyms;
 * modifierRows repeats the codes of the modifier keys with their name, side and flag bit.
 * keyCodes() first brings the accepted spellings of a name to the one spelling in the table, then
 * looks that up. Nothing here changes at run time, and a failed lookup gives an empty result or a
 * zero mask rather than an error.
 */
#include "Platform/Events/KeyCodeTable.h"

#include "Platform/Events/ModifierFlags.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace orvek::platform {

namespace {

// One physical key: its name (empty: none), virtual key code and keysym (0: none).
struct KeyRow {
    std::string_view name;
    std::uint16_t code;
    // Zero marks a key that X11 has no keysym for here, as with fn; both keysym lookups must treat
    // it as absent, not as a value to match.
    std::uint32_t keysym;
};

// The codes of the ANSI key constants of the macOS keyboard.
constexpr auto keyRows = std::to_array<KeyRow>({
    // Modifier keys, and caps lock, which has no name.
    { "MetaRight", 54, XK_Super_R },
    { "MetaLeft", 55, XK_Super_L },
    { "ShiftLeft", 56, XK_Shift_L },
    { "", KeyCodeTable::capsLock, XK_Caps_Lock },
    { "AltLeft", 58, XK_Alt_L },
    { "ControlLeft", 59, XK_Control_L },
    { "ShiftRight", 60, XK_Shift_R },
    { "AltRight", 61, XK_Alt_R },
    { "ControlRight", 62, XK_Control_R },
    { "Fn", 63, 0 },
    // Letters.
    { "KeyA", 0, XK_a }, { "KeyS", 1, XK_s }, { "KeyD", 2, XK_d }, { "KeyF", 3, XK_f },
    { "KeyH", 4, XK_h }, { "KeyG", 5, XK_g }, { "KeyZ", 6, XK_z }, { "KeyX", 7, XK_x },
    { "KeyC", 8, XK_c }, { "KeyV", 9, XK_v }, { "KeyB", 11, XK_b }, { "KeyQ", 12, XK_q },
    { "KeyW", 13, XK_w }, { "KeyE", 14, XK_e }, { "KeyR", 15, XK_r }, { "KeyY", 16, XK_y },
    { "KeyT", 17, XK_t }, { "KeyO", 31, XK_o }, { "KeyU", 32, XK_u }, { "KeyI", 34, XK_i },
    { "KeyP", 35, XK_p }, { "KeyL", 37, XK_l }, { "KeyJ", 38, XK_j }, { "KeyK", 40, XK_k },
    { "KeyN", 45, XK_n }, { "KeyM", 46, XK_m },
    // The top-row digits.
    { "Digit1", 18, XK_1 }, { "Digit2", 19, XK_2 }, { "Digit3", 20, XK_3 }, { "Digit4", 21, XK_4 },
    { "Digit6", 22, XK_6 }, { "Digit5", 23, XK_5 }, { "Digit9", 25, XK_9 }, { "Digit7", 26, XK_7 },
    { "Digit8", 28, XK_8 }, { "Digit0", 29, XK_0 },
    // Punctuation.
    { "Equal", 24, XK_equal }, { "Minus", 27, XK_minus }, { "BracketRight", 30, XK_bracketright },
    { "BracketLeft", 33, XK_bracketleft }, { "Quote", 39, XK_apostrophe }, { "Semicolon", 41, XK_semicolon },
    { "Backslash", 42, XK_backslash }, { "Comma", 43, XK_comma }, { "Slash", 44, XK_slash },
    { "Period", 47, XK_period }, { "Backquote", 50, XK_grave },
    // Named keys.
    { "Enter", 36, XK_Return }, { "Tab", 48, XK_Tab }, { "Space", 49, XK_space },
    { "Backspace", 51, XK_BackSpace }, { "Escape", 53, XK_Escape }, { "Delete", 117, XK_Delete },
    { "Home", 115, XK_Home }, { "End", 119, XK_End }, { "PageUp", 116, XK_Page_Up },
    { "PageDown", 121, XK_Page_Down }, { "ArrowLeft", 123, XK_Left }, { "ArrowRight", 124, XK_Right },
    { "ArrowDown", 125, XK_Down }, { "ArrowUp", 126, XK_Up },
    // The keypad.
    { "NumpadDecimal", 65, XK_KP_Decimal }, { "NumpadMultiply", 67, XK_KP_Multiply },
    { "NumpadAdd", 69, XK_KP_Add }, { "NumpadClear", 71, XK_Clear }, { "NumpadDivide", 75, XK_KP_Divide },
    { "NumpadEnter", 76, XK_KP_Enter }, { "NumpadSubtract", 78, XK_KP_Subtract }, { "NumpadEqual", 81, XK_KP_Equal },
    { "Numpad0", 82, XK_KP_0 }, { "Numpad1", 83, XK_KP_1 }, { "Numpad2", 84, XK_KP_2 }, { "Numpad3", 85, XK_KP_3 },
    { "Numpad4", 86, XK_KP_4 }, { "Numpad5", 87, XK_KP_5 }, { "Numpad6", 88, XK_KP_6 }, { "Numpad7", 89, XK_KP_7 },
    { "Numpad8", 91, XK_KP_8 }, { "Numpad9", 92, XK_KP_9 },
    // Function keys.
    { "F1", 122, XK_F1 }, { "F2", 120, XK_F2 }, { "F3", 99, XK_F3 }, { "F4", 118, XK_F4 },
    { "F5", 96, XK_F5 }, { "F6", 97, XK_F6 }, { "F7", 98, XK_F7 }, { "F8", 100, XK_F8 },
    { "F9", 101, XK_F9 }, { "F10", 109, XK_F10 }, { "F11", 103, XK_F11 }, { "F12", 111, XK_F12 },
    { "F13", 105, XK_F13 }, { "F14", 107, XK_F14 }, { "F15", 113, XK_F15 }, { "F16", 106, XK_F16 },
    { "F17", 64, XK_F17 }, { "F18", 79, XK_F18 }, { "F19", 80, XK_F19 }, { "F20", 90, XK_F20 },
});

// The modifier view of a key that also has a row in keyRows; the two are joined by the code.
struct ModifierRow {
    std::uint16_t code;
    ModifierKey key;
};

// Both rows of a modifier must carry the same flag bit, because modifierMask() takes it from the
// first row it finds. The rows follow the codes, so right command (54) stands before left command
// (55).
constexpr auto modifierRows = std::to_array<ModifierRow>({
    { 54, { "command", "right", ModifierFlags::command } },
    { 55, { "command", "left", ModifierFlags::command } },
    { 56, { "shift", "left", ModifierFlags::shift } },
    { 58, { "option", "left", ModifierFlags::option } },
    { 59, { "control", "left", ModifierFlags::control } },
    { 60, { "shift", "right", ModifierFlags::shift } },
    { 61, { "option", "right", ModifierFlags::option } },
    { 62, { "control", "right", ModifierFlags::control } },
    { 63, { "fn", std::nullopt, ModifierFlags::fn } },
});

std::optional<std::uint16_t> namedKeyCode(std::string_view name)
{
    // Without this test a request with no name would match the caps-lock row, which is nameless,
    // and make that key available to bindings.
    if (name.empty())
        return std::nullopt;
    auto row = std::ranges::find(keyRows, name, &KeyRow::name);
    if (row == keyRows.end())
        return std::nullopt;
    return row->code;
}

// Changes only a to z, whatever the locale; any other character passes through and is left for the
// table lookup to refuse.
char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "F" and a decimal number from 1 to 20; nothing for any other name.
std::optional<std::uint16_t> functionKeyCode(std::string_view name)
{
    if (name.size() < 2 || name.front() != 'F')
        return std::nullopt;
    // "Fn" also starts with F, but its n is not a digit, so it is refused here and keyCodes() then
    // finds it as an ordinary name.
    auto digits = name.substr(1);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars reports a number too large for unsigned as an error, so a long run of digits is
    // refused instead of wrapping into the range.
    if (error != std::errc {} || number < 1 || number > 20)
        return std::nullopt;
    // The name is rebuilt from the number, which drops leading zeros: "F05" becomes "F5" and gives
    // 96.
    return namedKeyCode("F" + std::to_string(number));
}

} // namespace

// The branches run from special spellings to the plain lookup, and the order matters: a name
// starting with "Key" or "Digit" plus at least one more character is decided by its prefix and
// never reaches the exact lookup. "KeyCat" is cut to "KeyC" and gives 8, "Digit12" is cut to
// "Digit1" and gives 18, and "Key1" finds no row and gives nothing.
std::vector<std::uint16_t> KeyCodeTable::keyCodes(std::string_view name)
{
    constexpr std::string_view letterPrefix = "Key";
    constexpr std::string_view digitPrefix = "Digit";
    std::optional<std::uint16_t> code;
    // The only name with two codes, so it returns before the single-code path below.
    if (name == "Control")
        return { 59, 62 };
    if (name == " ")
        code = namedKeyCode("Space");
    else if (name == "Return")
        code = namedKeyCode("Enter");
    else if (name.starts_with(letterPrefix) && name.size() > letterPrefix.size())
        code = namedKeyCode(std::string(letterPrefix) + asciiUpper(name[letterPrefix.size()]));
    else if (name.starts_with(digitPrefix) && name.size() > digitPrefix.size())
        code = namedKeyCode(std::string(digitPrefix) + name[digitPrefix.size()]);
    else if (auto function = functionKeyCode(name))
        code = function;
    else
        code = namedKeyCode(name);
    if (!code)
        return {};
    return { *code };
}

std::vector<std::uint16_t> KeyCodeTable::modifierKeyCodes(std::string_view modifier, std::optional<std::string_view> side)
{
    // The fn row has no side, so a request that names one would match nothing in the loop;
    // answering here makes the side irrelevant.
    if (modifier == "fn")
        return { 63 };
    std::vector<std::uint16_t> codes;
    for (const auto& row : modifierRows) {
        if (row.key.modifier == modifier && (!side || row.key.side == side))
            codes.push_back(row.code);
    }
    // Without a side the left key comes first.
    std::ranges::sort(codes, [](std::uint16_t a, std::uint16_t b) {
        // Each code came from modifierRows, so modifierKey() has a value to dereference. "left"
        // sorts before "right" as text, which turns command's table order 54, 55 into 55, 54.
        return modifierKey(a)->side < modifierKey(b)->side;
    });
    return codes;
}

// Searches modifierRows only, so caps lock (57) gives nothing although keyRows holds it. The
// returned names view string literals and stay valid after the call.
std::optional<ModifierKey> KeyCodeTable::modifierKey(std::uint16_t keyCode)
{
    auto row = std::ranges::find(modifierRows, keyCode, &ModifierRow::code);
    if (row == modifierRows.end())
        return std::nullopt;
    return row->key;
}

std::uint32_t KeyCodeTable::modifierMask(std::string_view modifier)
{
    // Stops at the first row of that modifier, whichever side it is; the names match exactly, so
    // "Shift" gives 0.
    auto row = std::ranges::find(modifierRows, modifier, [](const ModifierRow& row) { return row.key.modifier; });
    return row == modifierRows.end() ? 0 : row->key.mask;
}

std::optional<std::uint32_t> KeyCodeTable::keysym(std::uint16_t keyCode)
{
    auto row = std::ranges::find(keyRows, keyCode, &KeyRow::code);
    // A key missing from the table, such as otherKey, and a key without a keysym give the same
    // answer, so callers cannot tell them apart.
    if (row == keyRows.end() || row->keysym == 0)
        return std::nullopt;
    return row->keysym;
}

std::optional<std::uint16_t> KeyCodeTable::keyCode(std::uint32_t keysym)
{
    // The fn row stores 0 for no keysym, so without this test a keysym of 0 would come back as fn
    // (63).
    if (keysym == 0)
        return std::nullopt;
    // The match is exact and the letter rows hold lowercase keysyms: XK_c gives 8, while XK_C
    // gives nothing. Callers must pass the unshifted keysym of a key.
    auto row = std::ranges::find(keyRows, keysym, &KeyRow::keysym);
    if (row == keyRows.end())
        return std::nullopt;
    return row->code;
}

} // namespace orvek::platform
