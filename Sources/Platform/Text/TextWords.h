#pragma once

// Unicode rules for comparing transcript words (ICU underneath): splitting at white space, the
// default lower-case mapping, keeping only letters, marks and numbers, trimming punctuation and
// the composed normal form. All texts are UTF-8; ill-formed sequences read as U+FFFD. Every
// function is pure and may be called from any thread.

#include "Platform/Text/TextCharacters.h" // lowercased

#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

// Whether the code point has the Unicode White_Space property (spaces, tabs, line breaks, U+0085,
// U+00A0, U+2028, U+3000 ...).
[[nodiscard]] bool isWhiteSpace(char32_t scalar);

// The pieces of the text between runs of White_Space code points; empty pieces are dropped.
[[nodiscard]] std::vector<std::string> splittingOnWhiteSpace(std::string_view text);

// Only the code points of the text whose general category is a letter, mark or number (L*, M*,
// N*), in order.
[[nodiscard]] std::string keepingAlphanumerics(std::string_view text);

// The text without leading and trailing code points of a punctuation category (P*).
[[nodiscard]] std::string trimmingPunctuation(std::string_view text);

// The canonical composition (Unicode NFC) of the text.
[[nodiscard]] std::string canonicalComposition(std::string_view text);

} // namespace orvek::platform
