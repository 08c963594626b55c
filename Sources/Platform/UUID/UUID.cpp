#include "Platform/UUID/UUID.h"

#include <bit>
#include <cstring>
#include <uuid/uuid.h>

namespace orvek::platform {

UUID UUID::generate()
{
    Bytes bytes;
    uuid_generate_random(bytes.data());
    return UUID(bytes);
}

namespace {

// Where the two digits of each byte stand in the text form.
constexpr std::uint8_t pairPositions[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };


} // namespace

std::optional<UUID> UUID::fromString(std::string_view text)
{
    // Parsed here rather than by libuuid, whose digit-pair conversions dominate decoding stored
    // records; the accepted form is the same (its length check also rejects an embedded NUL).
    // Digits go through a table and every pair is parsed before any is rejected, so that the
    // loop has no branch per character.
    static constexpr std::array<std::int8_t, 256> digitValues = [] {
        std::array<std::int8_t, 256> values {};
        values.fill(-1);
        for (int digit = 0; digit < 10; ++digit)
            values['0' + digit] = static_cast<std::int8_t>(digit);
        for (int digit = 0; digit < 6; ++digit) {
            values['A' + digit] = static_cast<std::int8_t>(10 + digit);
            values['a' + digit] = static_cast<std::int8_t>(10 + digit);
        }
        return values;
    }();
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    Bytes bytes;
    int invalid = 0;
    for (std::size_t byte = 0; byte < 16; ++byte) {
        int high = digitValues[static_cast<unsigned char>(text[pairPositions[byte]])];
        int low = digitValues[static_cast<unsigned char>(text[pairPositions[byte] + 1])];
        invalid |= high | low;
        bytes[byte] = static_cast<std::uint8_t>((high & 0x0F) << 4 | (low & 0x0F));
    }
    if (invalid < 0) {
        return std::nullopt;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const
{
    std::array<char, 36> text = uuidCharacters();
    return std::string(text.data(), text.size());
}

std::array<char, 36> UUID::uuidCharacters() const
{
    // Eight digits at a time, as whole words, and stored as words: a reader that loads the text a
    // word at a time right after (the property-list writer hashing it) takes each word as stored,
    // where a word assembled from 36 single-character stores would wait for them to reach the
    // cache. Digits are upper case.
    auto digits = [&](std::size_t first) {
        std::uint64_t spread = 0; // byte k of the four at the even byte 2k
        for (std::size_t index = 0; index < 4; ++index)
            spread |= std::uint64_t { m_bytes[first + index] } << (16 * index);
        constexpr std::uint64_t nibbles = 0x000F000F000F000FULL;
        const std::uint64_t values = (spread >> 4 & nibbles) | (spread & nibbles) << 8;
        const std::uint64_t letters = ((values + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
        return values + 0x3030303030303030ULL + 7 * letters; // '0'-'9', then 'A'-'F'
    };
    const std::uint64_t first = digits(0), second = digits(4), third = digits(8), fourth = digits(12);
    constexpr std::uint64_t hyphen = '-';
    const std::uint64_t words[4] = {
        first,
        hyphen | (second & 0xFFFFFFFF) << 8 | hyphen << 40 | (second >> 32 & 0xFFFF) << 48,
        second >> 48 | hyphen << 16 | (third & 0xFFFFFFFF) << 24 | hyphen << 56,
        third >> 32 | (fourth & 0xFFFFFFFF) << 32,
    };
    const auto last = static_cast<std::uint32_t>(fourth >> 32);
    static_assert(std::endian::native == std::endian::little, "the text is assembled as little-endian words");
    std::array<char, 36> text;
    std::memcpy(text.data(), words, sizeof words);
    std::memcpy(text.data() + 32, &last, 4);
    return text;
}

std::ostream& operator<<(std::ostream& stream, const UUID& uuid)
{
    return stream << uuid.uuidString();
}

} // namespace orvek::platform

std::size_t std::hash<orvek::platform::UUID>::operator()(const orvek::platform::UUID& uuid) const noexcept
{
    // FNV-1a over the 16 bytes; the bytes of a generated UUID are already random.
    std::uint64_t hash = 1469598103934665603ull;
    for (auto byte : uuid.bytes()) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}
