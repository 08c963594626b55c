#include "Platform/UUID/UUID.h"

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
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 36> text;
    text.fill('-');
    for (std::size_t byte = 0; byte < 16; ++byte) {
        text[pairPositions[byte]] = digits[m_bytes[byte] >> 4];
        text[pairPositions[byte] + 1] = digits[m_bytes[byte] & 0x0F];
    }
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
