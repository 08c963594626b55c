#pragma once

// Standard base64 (RFC 4648 section 4: "A-Z", "a-z", "0-9", "+", "/", padding "=").
//
// encode() writes the padded form on one line. decode() is strict, for text that comes from
// outside the process: the length must be a multiple of 4, every character must be of the
// alphabet, and "=" may only end the text (one or two of them, in the last group); the bits that
// padding leaves over are ignored. White space and line breaks are refused (general decoders such
// as OpenSSL's skip them). decode() stops before allocating when the decoded data would pass
// `maximumBytes`.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> data);

// The data of a strict base64 text; nothing when the text is not one, or when its data would be
// longer than `maximumBytes`.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(
    std::string_view text, std::size_t maximumBytes = std::numeric_limits<std::size_t>::max());

} // namespace orvek::platform::base64
