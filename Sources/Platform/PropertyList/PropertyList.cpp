/*
 * Converts dates to and from the tagged Json binary value that the property-list codec uses for
 * them.
 */
#include "Platform/PropertyList/PropertyList.h"

#include "Platform/PropertyList/PropertyListFormat.h"

// writeBinaryPropertyList() is defined with PropertyListWriter, readBinaryPropertyList() with
// PropertyListReader.

namespace orvek::platform {

Json propertyListDate(Date date)
{
    std::vector<std::uint8_t> bytes;
    // The double's bits, highest byte first: 1.0 becomes 3F F0 and six zero bytes.
    plist::appendBigEndian(bytes, std::bit_cast<std::uint64_t>(date.timeIntervalSinceReferenceDate), 8);
    return Json::binary(std::move(bytes), propertyListDateSubtype);
}

std::optional<Date> propertyListDateValue(const Json& value)
{
    if (!value.is_binary())
        return std::nullopt;
    const auto& binary = value.get_binary();
    // The subtype separates a date from plain data that happens to be 8 bytes long.
    if (!binary.has_subtype() || binary.subtype() != propertyListDateSubtype || binary.size() != 8)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (std::uint8_t byte : binary)
        bits = (bits << 8) | byte;
    return Date { std::bit_cast<double>(bits) };
}

} // namespace orvek::platform
