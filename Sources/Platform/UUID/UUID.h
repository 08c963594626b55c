#pragma once

// A universally unique identifier: 16 bytes, written in the standard 8-4-4-4-12 text form with
// upper-case hexadecimal digits ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
//
// Value type: copy, compare and hash it freely from any thread. The default value is the nil
// UUID (all zero); a fresh identifier comes from generate(). Ordering compares the bytes in
// order, which is also the order of the upper-case texts.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orvek::platform {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID, all 16 bytes zero.
    constexpr UUID() = default;
    constexpr explicit UUID(const Bytes& bytes)
        : m_bytes(bytes)
    {
    }

    // A new random (version 4) identifier.
    [[nodiscard]] static UUID generate();

    // Parses the standard text form: exactly 36 characters, hyphens at positions 8, 13, 18 and 23,
    // hexadecimal digits of either case elsewhere. Anything else gives nothing.
    [[nodiscard]] static std::optional<UUID> fromString(std::string_view text);

    // The standard text form in upper case.
    [[nodiscard]] std::string uuidString() const;
    // The same 36 characters, without a heap allocation (for coders that copy them elsewhere).
    [[nodiscard]] std::array<char, 36> uuidCharacters() const;

    [[nodiscard]] constexpr const Bytes& bytes() const { return m_bytes; }

    constexpr auto operator<=>(const UUID&) const = default;

private:
    Bytes m_bytes {};
};

std::ostream& operator<<(std::ostream& stream, const UUID& uuid);

} // namespace orvek::platform

template <> struct std::hash<orvek::platform::UUID> {
    std::size_t operator()(const orvek::platform::UUID& uuid) const noexcept;
};
