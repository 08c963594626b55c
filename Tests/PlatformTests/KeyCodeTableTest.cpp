/*
 * Checks the table that links key names, numeric key codes, modifier names and X11 keysyms. The
 * first test looks codes up by name, the second goes from modifiers to codes and back, and the
 * third walks through the named keys to show that no code or keysym is shared and that each keysym
 * leads back to its code. Unknown input yields an empty list, an empty optional or a zero mask,
 * not an error.
 */
#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Events/ModifierFlags.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace orvek::platform;
using Codes = std::vector<std::uint16_t>;

TEST(KeyCodeTableTest, KeyNamesToCodes)
{
    struct Case {
        const char* name;
        Codes codes;
    };
    // Matching differs by family. After Key or Digit only the next character counts, so KeyCat
    // gives C and Digit0x gives 0, and the letter may be lowercase. Numpad and F names must match
    // to the end, so Numpad55 and F1a find nothing. Prefixes are case-sensitive. Digit5 is 23 but
    // Digit6 is 22, so codes cannot be computed from the digit.
    const Case cases[] = {
        { "Control", { 59, 62 } },
        { "ControlLeft", { 59 } },
        { "MetaRight", { 54 } },
        { "AltLeft", { 58 } },
        { "Fn", { 63 } },
        { "KeyC", { 8 } },
        { "Keyc", { 8 } },
        { "KeyCat", { 8 } },
        { "KeyB", { 11 } },
        { "Key", {} },
        { "Key1", {} },
        { "keyC", {} },
        { "Digit5", { 23 } },
        { "Digit6", { 22 } },
        { "Digit0x", { 29 } },
        { "Digit", {} },
        { "DigitA", {} },
        { "Numpad5", { 87 } },
        { "Numpad8", { 91 } },
        { "NumpadClear", { 71 } },
        { "NumpadEnter", { 76 } },
        { "Numpad55", {} },
        { "F1", { 122 } },
        { "F4", { 118 } },
        { "F17", { 64 } },
        { "F20", { 90 } },
        { "F21", {} },
        { "F0", {} },
        { "F", {} },
        { "F1a", {} },
        { "Space", { 49 } },
        { " ", { 49 } },
        { "Enter", { 36 } },
        { "Return", { 36 } },
        { "Backspace", { 51 } },
        { "Delete", { 117 } },
        { "PageDown", { 121 } },
        { "ArrowUp", { 126 } },
        { "Backquote", { 50 } },
        { "Quote", { 39 } },
        { "CapsLock", {} },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodeTable::keyCodes(c.name), c.codes) << '"' << c.name << '"';
}

TEST(KeyCodeTableTest, ModifiersToCodesAndBack)
{
    struct Case {
        const char* modifier;
        std::optional<std::string_view> side;
        Codes codes;
    };
    // Without a side both keys are returned, left before right even where the left code is larger,
    // as with command's 55 and 54. The fn key has no sides and ignores the one given, while an
    // unknown side of another modifier gives no codes.
    const Case cases[] = {
        { "shift", std::nullopt, { 56, 60 } },
        { "command", std::nullopt, { 55, 54 } },
        { "option", std::nullopt, { 58, 61 } },
        { "control", std::nullopt, { 59, 62 } },
        { "fn", std::nullopt, { 63 } },
        { "fn", "left", { 63 } },
        { "option", "right", { 61 } },
        { "command", "left", { 55 } },
        { "option", "middle", {} },
        { "alt", std::nullopt, {} },
        { "Shift", std::nullopt, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodeTable::modifierKeyCodes(c.modifier, c.side), c.codes) << c.modifier << " " << c.side.value_or("-");

    EXPECT_EQ(KeyCodeTable::modifierKey(54), (ModifierKey { "command", "right", ModifierFlags::command }));
    EXPECT_EQ(KeyCodeTable::modifierKey(62), (ModifierKey { "control", "right", ModifierFlags::control }));
    EXPECT_EQ(KeyCodeTable::modifierKey(63), (ModifierKey { "fn", std::nullopt, 0x800000 }));
    // Caps Lock has a code of its own but does not count as a modifier here.
    EXPECT_FALSE(KeyCodeTable::modifierKey(KeyCodeTable::capsLock));
    EXPECT_FALSE(KeyCodeTable::modifierKey(8));
    // Each code listed for a modifier must lead back to the same name and mask, so the two
    // directions cannot drift apart.
    for (const char* modifier : { "command", "control", "option", "shift", "fn" }) {
        for (auto code : KeyCodeTable::modifierKeyCodes(modifier, std::nullopt)) {
            EXPECT_EQ(KeyCodeTable::modifierKey(code)->modifier, modifier);
            EXPECT_EQ(KeyCodeTable::modifierKey(code)->mask, KeyCodeTable::modifierMask(modifier));
        }
    }
    EXPECT_EQ(KeyCodeTable::modifierMask("meta"), 0u);
}

// Every named key has its own code, and every code but fn's its own keysym, both ways.
TEST(KeyCodeTableTest, EveryNamedKeyHasOneCodeAndKeysym)
{
    // Aliases are left out on purpose: Control has two codes, and Return would repeat the code of
    // Enter, so either would fail the checks below.
    std::vector<std::string> names = { "MetaLeft", "MetaRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
        "ShiftLeft", "ShiftRight", "Fn", "Space", "Tab", "Backspace", "Delete", "Enter", "Escape", "ArrowLeft",
        "ArrowRight", "ArrowDown", "ArrowUp", "Home", "End", "PageUp", "PageDown", "Minus", "Equal", "BracketLeft",
        "BracketRight", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash", "Backquote", "NumpadDecimal",
        "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadClear" };
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        names.push_back(std::string("Key") + letter);
    for (char digit = '0'; digit <= '9'; ++digit) {
        names.push_back(std::string("Digit") + digit);
        names.push_back(std::string("Numpad") + digit);
    }
    // F20 is the last function key with a code; F21 finds none.
    for (int number = 1; number <= 20; ++number)
        names.push_back("F" + std::to_string(number));

    std::set<std::uint16_t> codes;
    std::set<std::uint32_t> keysyms;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto found = KeyCodeTable::keyCodes(name);
        // Has to be an ASSERT, because found[0] is read next and an empty list has no first
        // element.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(codes.insert(found[0]).second) << "code taken twice";
        auto keysym = KeyCodeTable::keysym(found[0]);
        // The fn key has a code but no keysym, so the loop moves on before the optional is
        // dereferenced.
        if (name == "Fn") {
            EXPECT_FALSE(keysym);
            continue;
        }
        ASSERT_TRUE(keysym);
        EXPECT_TRUE(keysyms.insert(*keysym).second) << "keysym taken twice";
        // Closes the circle from name to code to keysym and back to the same code.
        EXPECT_EQ(KeyCodeTable::keyCode(*keysym), found[0]);
    }
    // Letters map to the lowercase keysym, XK_c and not XK_C.
    EXPECT_EQ(KeyCodeTable::keysym(8), XK_c);
    EXPECT_EQ(KeyCodeTable::keysym(55), XK_Super_L);
    EXPECT_EQ(KeyCodeTable::keysym(61), XK_Alt_R);
    EXPECT_EQ(KeyCodeTable::keysym(KeyCodeTable::capsLock), XK_Caps_Lock);
    // The keypad's Enter keeps its own code, apart from the 36 of the main Enter key.
    EXPECT_EQ(KeyCodeTable::keyCode(XK_KP_Enter), 76);
    EXPECT_EQ(KeyCodeTable::keyCode(XK_F13), 105);
    EXPECT_FALSE(KeyCodeTable::keyCode(XK_Num_Lock));
    EXPECT_FALSE(KeyCodeTable::keyCode(0));
}
