/*
 * Checks that four-character codes pack into the expected 32-bit numbers, at compile time, and
 * turn back into text or hexadecimal at run time.
 */
#include <gtest/gtest.h>

#include "Platform/AudioHardware/FourCharCode.h"

using namespace orvek::platform;

// The first character lands in the highest byte: 'w' 'h' 'a' 't' is 0x77686174, which is
// 2003329396.
static_assert(fourCC("what") == 2003329396u);
static_assert(fourCC("unop") == 1970171760u);
static_assert(fourCC("nope") == 1852797029u);
static_assert(fourCC("usb ") == 0x75736220u);

TEST(FourCharCodeTest, TextIsTheFourCharactersOnlyWhenAllArePrintable)
{
    struct Case {
        FourCharCode code;
        const char* text;
    };
    // Space (0x20) and '~' (0x7E) are the ends of the printable range; one byte outside it turns
    // the whole code into hexadecimal.
    const Case cases[] = {
        { fourCC("dIn "), "dIn " },
        { fourCC("    "), "    " },
        { fourCC("~~~~"), "~~~~" },
        { 0, "0x00000000" },
        { 0x0402, "0x00000402" },
        { 0x7F616263, "0x7F616263" }, // DEL in the first byte
        { 0x6162631F, "0x6162631F" }, // control byte last
        { 0x80616263, "0x80616263" }, // byte above ASCII
        { 0xFFFFFFFF, "0xFFFFFFFF" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fourCCText(c.code), c.text) << std::hex << c.code;
}

TEST(FourCharCodeTest, HexTextHasEightUpperCaseDigitsEvenForLetters)
{
    EXPECT_EQ(hexCodeText(fourCC("abcd")), "0x61626364");
    EXPECT_EQ(hexCodeText(0xabcdef), "0x00ABCDEF");
    EXPECT_EQ(hexCodeText(0), "0x00000000");
}
