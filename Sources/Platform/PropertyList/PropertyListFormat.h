#pragma once

// What the binary property-list writer and reader share: the layout of the format, its object
// markers and the big-endian appenders. Internal to Platform/PropertyList.

#include "Platform/PropertyList/PropertyListError.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::platform::plist {

// Layout of the format: an 8-byte header, the objects, a table of object offsets and a 32-byte
// trailer (6 unused bytes, the offset size, the reference size, then three 8-byte numbers: the
// object count, the top object and where the offset table starts).
inline constexpr std::string_view header = "bplist00";
inline constexpr std::size_t trailerSize = 32;
inline constexpr int maximumDepth = 512;

// Object markers: the high four bits give the kind, the low four bits a size or a count (15 means
// that an integer object with the real count follows).
inline constexpr std::uint8_t markerFalse = 0x08;
inline constexpr std::uint8_t markerTrue = 0x09;
inline constexpr std::uint8_t markerInteger = 0x10;
inline constexpr std::uint8_t markerReal = 0x20;
inline constexpr std::uint8_t markerDate = 0x33;
inline constexpr std::uint8_t markerData = 0x40;
inline constexpr std::uint8_t markerASCIIString = 0x50;
inline constexpr std::uint8_t markerUTF16String = 0x60;
inline constexpr std::uint8_t markerArray = 0xA0;
inline constexpr std::uint8_t markerDictionary = 0xD0;
inline constexpr std::uint8_t countFollows = 0x0F;

[[noreturn]] inline void invalidValue(std::string detail)
{
    throw PropertyListError(PropertyListError::Kind::invalidValue, std::move(detail));
}

[[noreturn]] inline void corrupted(std::string detail)
{
    throw PropertyListError(PropertyListError::Kind::dataCorrupted, std::move(detail));
}

// Appenders for byte strings (std::string) and the output (std::vector<std::uint8_t>).
template <typename Out> void appendByte(Out& out, std::uint64_t byte)
{
    out.push_back(static_cast<typename Out::value_type>(byte & 0xFF));
}

template <typename Out> void appendBigEndian(Out& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t index = size; index > 0; --index)
        appendByte(out, value >> (8 * (index - 1)));
}

// The smallest of 1, 2, 4 and 8 bytes that holds every value below `count` (plistlib's rule).
inline std::size_t sizeFor(std::uint64_t count)
{
    if (count < (1ULL << 8))
        return 1;
    if (count < (1ULL << 16))
        return 2;
    if (count < (1ULL << 32))
        return 4;
    return 8;
}

} // namespace orvek::platform::plist
