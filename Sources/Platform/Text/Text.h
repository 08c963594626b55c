#pragma once

// Unicode text helpers with the semantics the product's texts need (ICU underneath).
//
// All texts are UTF-8. "Character" means an extended grapheme cluster (a user-perceived character,
// for example a flag or a family emoji made of several code points), never a byte or code unit.
// Ill-formed UTF-8 is read as U+FFFD per bad sequence; functions that return a part of their
// input cut it at byte positions of the original text, so they never repair or re-encode it.
//
// Every function is pure and may be called from any thread at the same time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

// The number of characters (extended grapheme clusters) of the text.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

// The first `count` characters of the text; the whole text when it has fewer.
// A character made of several code points is kept whole or left out whole.
[[nodiscard]] std::string graphemePrefix(std::string_view text, std::size_t count);

// The characters of the text in order, as views into `text` (valid while `text` is).
[[nodiscard]] std::vector<std::string_view> graphemeClusters(std::string_view text);

// Whether the code point belongs to the whitespace-and-newline set: the separators of Unicode
// general category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
[[nodiscard]] bool isWhitespaceOrNewline(char32_t scalar);

// The text without leading and trailing code points of the whitespace-and-newline set.
// Trimming works on code points, so a combining mark after a trailing space stops the trim.
[[nodiscard]] std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Whether the code point belongs to the newline set: U+000A to U+000D, U+0085, U+2028 and U+2029.
[[nodiscard]] bool isNewline(char32_t scalar);

// The first code point of the text; U+FFFD for an empty text or an ill-formed first sequence.
[[nodiscard]] char32_t firstScalar(std::string_view text);

// The text without leading and trailing code points of the newline set (spaces are kept).
[[nodiscard]] std::string trimmingNewlines(std::string_view text);

// The text with every occurrence of `target` replaced by `replacement`, left to right; inserted
// text is not searched again. An empty target changes nothing. Works on bytes, which for
// well-formed UTF-8 never splits a code point.
[[nodiscard]] std::string replacingOccurrences(
    std::string_view text, std::string_view target, std::string_view replacement);

// The text in upper case by the locale-independent Unicode mapping; a character may grow
// ("ß" becomes "SS"). Ill-formed sequences come back as U+FFFD.
[[nodiscard]] std::string uppercased(std::string_view text);

// The text as well-formed UTF-8: each ill-formed sequence becomes U+FFFD, the rest is unchanged.
[[nodiscard]] std::string repairingUTF8(std::string_view text);

// The pieces in order with `separator` between each two of them (also around empty pieces).
[[nodiscard]] std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The canonical decomposition (Unicode NFD) of the text.
[[nodiscard]] std::string canonicalDecomposition(std::string_view text);

// Whether two texts are canonically equivalent ("é" precomposed equals "e" + U+0301).
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);

// Whether a character is numeric: its first code point has a Unicode numeric type (decimal digit,
// digit or numeric). This covers the number categories Nd, Nl and No ("7", "٣", "½", "Ⅻ") and
// ideographs with a numeric value ("五"). The empty text is not numeric.
[[nodiscard]] bool isNumeric(std::string_view character);

} // namespace orvek::platform
