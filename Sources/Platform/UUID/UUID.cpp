#include "Platform/UUID/UUID.h"

#include <cstring>
#include <uuid/uuid.h>

namespace orvek::platform {

UUID UUID::generate()
{
    Bytes bytes;
    uuid_generate_random(bytes.data());
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    // uuid_parse reads a NUL-terminated string; checking the length first also rejects texts with
    // an embedded NUL or trailing characters.
    if (text.size() != 36) {
        return std::nullopt;
    }
    char buffer[37];
    std::memcpy(buffer, text.data(), 36);
    buffer[36] = '\0';
    Bytes bytes;
    if (uuid_parse(buffer, bytes.data()) != 0) {
        return std::nullopt;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const
{
    char buffer[37];
    uuid_unparse_upper(m_bytes.data(), buffer);
    return std::string(buffer, 36);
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
