/*
 * Classifies code points and measures, splits or maps UTF-8 text with ICU. Work on a whole string
 * goes through an ICU string, while the other loops walk the bytes with U8_NEXT, which moves the
 * offset past one code point and yields a negative value for an ill-formed sequence.
 */
#include "Platform/Text/TextCharacters.h"

#include "Platform/Text/IcuString.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvek::platform {

std::string lowercased(std::string_view text)
{
    return toUTF8(toUnicodeString(text).toLower(icu::Locale::getRoot()));
}

bool isPunctuation(char32_t scalar)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_P_MASK) != 0;
}

bool isDecimalDigit(char32_t scalar)
{
    return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

std::vector<std::string> decimalDigitRuns(std::string_view text)
{
    std::vector<std::string> runs;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    // -1 means no run is open, so flush() adds nothing between neighbouring non-digits. For
    // "a12b3", the b at offset 3 closes bytes 1 to 3 as "12".
    int32_t runStart = -1;
    auto flush = [&](int32_t end) {
        if (runStart >= 0) {
            runs.emplace_back(text.substr(static_cast<std::size_t>(runStart), static_cast<std::size_t>(end - runStart)));
            runStart = -1;
        }
    };
    while (offset < length) {
        int32_t start = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        // An ill-formed sequence ends a run just as a letter does.
        if (scalar >= 0 && isDecimalDigit(static_cast<char32_t>(scalar))) {
            if (runStart < 0) {
                runStart = start;
            }
        } else {
            flush(start);
        }
    }
    // Closes a run that reaches the end of the text, such as the 3 in "a12b3".
    flush(length);
    return runs;
}

std::u32string scalars(std::string_view text)
{
    std::u32string result;
    int32_t offset = 0;
    auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, scalar);
        result.push_back(scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar));
    }
    return result;
}

bool isWellFormedUTF8(std::string_view text)
{
    int32_t offset = 0;
    auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, scalar);
        if (scalar < 0)
            return false;
    }
    return true;
}

std::size_t utf16Length(std::string_view text)
{
    // A code point above U+FFFF counts as two.
    return static_cast<std::size_t>(toUnicodeString(text).length());
}

} // namespace orvek::platform
