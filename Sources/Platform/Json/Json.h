#pragma once

// JSON values, reading and the canonical writer.
//
// Values are nlohmann::json. Reading accepts any JSON text, including a lone value at the top
// level ("fragments"). Writing produces the same bytes as Foundation's JSONEncoder with sorted
// keys, so that digests, journals and golden files match byte for byte:
//   - object keys sorted as Foundation sorts them: digit runs compared by numeric value, letters
//     without regard to case (lower-case folding), everything else by code point; keys that are
//     equal under those rules fall back to plain byte order;
//   - compact form: no whitespace at all; `/` written as `\/`; `"`, `\` and the control
//     characters escaped (\b \f \n \r \t, others as \u00xx in lower-case hex); every other
//     character, including non-ASCII, written raw as UTF-8 (an ill-formed byte sequence is
//     written as U+FFFD);
//   - integers in decimal; a double in its shortest round-trip form, an integral double without a
//     fraction ("0", "3", "-0", not "0.0"), plain decimals for magnitudes from 1e-4 up to 2^54 and
//     exponent form outside that range ("1e-05", "1.5e+20"); a Float widened to double is written
//     as that double (a Float 0.3 gives 0.30000001192092896);
//   - pretty-printed form (when asked): two-space indentation, `"key" : value`, and an empty array
//     or object written as "[", two line feeds and "]".
// Writing fails with JsonError::Kind::invalidValue for NaN, infinities, binary values and nesting
// deeper than jsonMaximumDepth.
//
// Reading refuses nesting deeper than jsonMaximumDepth levels of arrays and objects
// (dataCorrupted), and reads the number "-0" as the double -0.0, so that a value the writer wrote
// reads back to the same bytes.
//
// All functions are pure and may be called from any thread at the same time.

#include "Platform/Json/JsonError.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace orvek::platform {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that is read or written (ample for every stored format).
inline constexpr int jsonMaximumDepth = 512;

enum class JsonFormatting { compact, prettyPrinted };

// Parses JSON text; fails with JsonError::Kind::dataCorrupted.
[[nodiscard]] Json parseJson(std::string_view text);
[[nodiscard]] Json parseJson(std::span<const std::uint8_t> bytes);

// Writes a value in the canonical form described above.
[[nodiscard]] std::string writeJson(const Json& value, JsonFormatting formatting = JsonFormatting::compact);

// Whether `a` sorts before `b` as an object key of the canonical writer.
[[nodiscard]] bool jsonKeyPrecedes(std::string_view a, std::string_view b);

} // namespace orvek::platform
