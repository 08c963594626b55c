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

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexValue(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t position)
{
    return position == 8 || position == 13 || position == 18 || position == 23;
}

} // namespace

std::optional<UUID> UUID::fromString(std::string_view text)
{
    // Parsed here rather than by libuuid, whose digit-pair conversions dominate decoding stored
    // records; the accepted form is the same (its length check also rejects an embedded NUL).
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes;
    std::size_t byte = 0;
    for (std::size_t position = 0; position < text.size();) {
        if (isHyphenPosition(position)) {
            if (text[position] != '-') {
                return std::nullopt;
            }
            ++position;
            continue;
        }
        int high = hexValue(text[position]);
        int low = hexValue(text[position + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        position += 2;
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
    std::size_t position = 0;
    for (std::uint8_t byte : m_bytes) {
        if (isHyphenPosition(position)) {
            ++position;
        }
        text[position++] = digits[byte >> 4];
        text[position++] = digits[byte & 0x0F];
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
