/*
 * Spells codes as text, giving up on characters as soon as one byte is unprintable.
 */
#include "Platform/AudioHardware/FourCharCode.h"

#include <cstdio>

namespace orvek::platform {

std::string hexCodeText(FourCharCode code)
{
    // Two for "0x", eight digits, one terminator.
    char buffer[11];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
    return buffer;
}

std::string fourCCText(FourCharCode code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Shifts of 24, 16, 8, 0: 0x75736220 gives "usb ".
        auto byte = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xFF);
        if (byte < 0x20 || byte > 0x7E)
            return hexCodeText(code);
        text[i] = static_cast<char>(byte);
    }
    return text;
}

} // namespace orvek::platform
