/*
 * Converts between bytes and base64 text through 24-bit groups: three bytes in, four 6-bit
 * characters out, and the reverse. Decoding looks characters up in a table built at compile time
 * from the same alphabet that encoding indexes, so the two directions cannot disagree.
 */
#include "Platform/Text/Base64.h"

#include <array>

namespace orvek::platform::base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Cannot clash with a real entry, since those run from 0 to 63.
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeValues()
{
    std::array<std::uint8_t, 256> values {};
    values.fill(invalid);
    for (std::size_t index = 0; index < alphabet.size(); ++index) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise give a negative
        // index.
        values[static_cast<unsigned char>(alphabet[index])] = static_cast<std::uint8_t>(index);
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> values = makeValues();

} // namespace

std::string encode(std::span<const std::uint8_t> data)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= data.size(); index += 3) {
        std::uint32_t group
            = (std::uint32_t(data[index]) << 16) | (std::uint32_t(data[index + 1]) << 8) | data[index + 2];
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += alphabet[group & 0x3F];
    }
    std::size_t rest = data.size() - index;
    if (rest > 0) {
        // Missing bytes count as zero bits. The single byte 0x4D gives the indexes 19 and 16,
        // hence "TQ==".
        std::uint32_t group = std::uint32_t(data[index]) << 16;
        if (rest == 2) {
            group |= std::uint32_t(data[index + 1]) << 8;
        }
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t maximumBytes)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // A non-empty text has at least 4 characters here, so looking two back stays inside it.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    // The exact decoded size: 8 characters with one "=" give 6 - 1 = 5 bytes.
    std::size_t size = text.size() / 4 * 3 - padding;
    if (size > maximumBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    data.reserve(size);
    std::size_t significant = text.size() - padding;
    std::uint32_t group = 0;
    for (std::size_t index = 0; index < significant; ++index) {
        std::uint8_t value = values[static_cast<unsigned char>(text[index])];
        if (value == invalid) {
            // Also an "=" before the last group, or a third "=" at the end.
            return std::nullopt;
        }
        group = (group << 6) | value;
        if (index % 4 == 3) {
            data.push_back(static_cast<std::uint8_t>(group >> 16));
            data.push_back(static_cast<std::uint8_t>(group >> 8));
            data.push_back(static_cast<std::uint8_t>(group));
            // Cleared so that after the loop the group holds the bits of an unfinished last group
            // alone.
            group = 0;
        }
    }
    // The last group holds 2 characters (one byte and 4 spare bits) or 3 (two bytes and 2 spare
    // bits); the spare bits are ignored, as common decoders do.
    if (padding == 2) {
        // For "TQ==" the group is 19 * 64 + 16 = 1232, and 1232 >> 4 gives back 0x4D.
        data.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        data.push_back(static_cast<std::uint8_t>(group >> 10));
        data.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return data;
}

} // namespace orvek::platform::base64
