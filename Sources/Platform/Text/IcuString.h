#pragma once

// Conversions between the product's UTF-8 texts and ICU's strings, for the Platform code that
// calls ICU. Reading UTF-8 turns each ill-formed sequence into U+FFFD.

#include <string>
#include <string_view>
#include <unicode/unistr.h>

namespace orvek::platform {

inline icu::UnicodeString toUnicodeString(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUTF8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace orvek::platform
