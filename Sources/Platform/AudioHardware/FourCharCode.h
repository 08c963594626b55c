#pragma once

// Four-character codes of the audio hardware layer.
//
// Transport and terminal types, property selectors and scopes, and the layer's own statuses are
// unsigned 32-bit numbers whose four bytes, most significant first, read as four ASCII characters.
// A trailing blank belongs to the code: fourCC("usb ") and fourCC("dIn ") are full codes.
//
// Pure functions; safe from any thread (the text helpers allocate, so not from the audio thread).

#include <cstdint>
#include <string>

namespace orvek::platform {

using FourCharCode = std::uint32_t;

// The code spelled by exactly four characters, first character in the most significant byte.
// The array form makes a literal of any other length a compile error.
constexpr FourCharCode fourCC(const char (&chars)[5])
{
    return (FourCharCode(static_cast<unsigned char>(chars[0])) << 24)
        | (FourCharCode(static_cast<unsigned char>(chars[1])) << 16)
        | (FourCharCode(static_cast<unsigned char>(chars[2])) << 8)
        | FourCharCode(static_cast<unsigned char>(chars[3]));
}

// The code as "0x" and eight upper-case hexadecimal digits ("0x%08X"), the form used for codes
// that have no known text.
std::string hexCodeText(FourCharCode code);

// The code's four characters when every byte is printable ASCII (0x20 to 0x7E), else hexCodeText.
std::string fourCCText(FourCharCode code);

} // namespace orvek::platform
