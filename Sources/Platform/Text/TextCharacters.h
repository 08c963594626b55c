#pragma once

// More Unicode character-set helpers (ICU underneath), beside Text.h: lower case, punctuation,
// decimal digits, scalars and UTF-16 lengths. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

// The text in lower case by the locale-independent Unicode mapping.
[[nodiscard]] std::string lowercased(std::string_view text);

// Whether the code point is punctuation (Unicode general categories Pc, Pd, Ps, Pe, Pi, Pf, Po).
[[nodiscard]] bool isPunctuation(char32_t scalar);

// Whether the code point is a decimal digit (Unicode general category Nd).
[[nodiscard]] bool isDecimalDigit(char32_t scalar);

// The maximal runs of decimal digits (category Nd) of the text, in order, cut from its bytes.
[[nodiscard]] std::vector<std::string> decimalDigitRuns(std::string_view text);

// The code points of the text (ill-formed sequences read as U+FFFD).
[[nodiscard]] std::u32string scalars(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no truncated, overlong or surrogate sequences).
[[nodiscard]] bool isWellFormedUTF8(std::string_view text);

// The text's length in UTF-16 code units.
[[nodiscard]] std::size_t utf16Length(std::string_view text);

// The text without leading and trailing code points for which `remove` is true.
[[nodiscard]] std::string trimmingScalars(std::string_view text, bool (*remove)(char32_t));

} // namespace orvek::platform
