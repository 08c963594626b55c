#pragma once

// Binary property lists (the "bplist00" format), written from and read into JSON values.
//
// The keyed records of the product code themselves as Json (Platform/Json/JsonCoding.h); this
// codec stores such a value as a binary property list and reads it back. Values map one to one:
//
//   Json                                  property-list object
//   object                                dictionary (keys are strings)
//   array                                 array
//   string                                string: ASCII text as an ASCII string, any other text as
//                                         UTF-16 (big-endian code units)
//   boolean                               boolean
//   integer (signed or unsigned)          integer of 1, 2, 4 or 8 bytes; an unsigned value above
//                                         INT64_MAX takes 16 bytes
//   floating-point number                 real of 8 bytes (NaN and infinities included)
//   propertyListDate(date)                date: seconds since 2001-01-01 00:00:00 UTC
//   binary value without a subtype        data
//
// Writing lays the objects out the way Python's plistlib does with sorted keys: depth first, each
// container before its contents, a dictionary's keys before its values, and equal scalars (same
// type, same bytes) stored once; reference and offset sizes are the smallest that fit. Dictionary
// keys are written in the order of the Json object (byte order of their UTF-8 text, which is
// code-point order). Writing fails with PropertyListError::Kind::invalidValue for a null or
// discarded value, a binary value of another subtype, a date whose payload is not 8 bytes, text
// that is not well-formed UTF-8, and nesting deeper than 512 levels.
//
// Reading accepts any well-formed "bplist00" file whose objects are of the kinds above; reals of
// 4 bytes are widened to doubles, 16-byte integers are accepted when they fit 64 bits, and
// objects may be shared (also containers). It fails with PropertyListError::Kind::dataCorrupted
// for anything else: a wrong header or trailer, an offset, length or reference outside the file,
// objects of other kinds (null, fill, UIDs, sets), dictionary keys that are not strings, ASCII
// strings with bytes above 0x7F, UTF-16 strings with unpaired surrogates, a container that
// contains itself, nesting deeper than 512 levels, shared containers that would expand to
// more values than the file has bytes, and shared strings and data that would expand to more than
// 64 times the file's size plus 1 MiB. It never reads outside the given bytes.
//
// All functions are pure and may be called from any thread at the same time.

#include "Platform/Json/Json.h"
#include "Platform/PropertyList/PropertyListError.h"
#include "Platform/Time/Date.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek::platform {

// The subtype of the Json binary value that stands for a property-list date. Its payload is the
// 8-byte big-endian IEEE-754 number of seconds since 2001-01-01 00:00:00 UTC.
inline constexpr std::uint64_t propertyListDateSubtype = 0x33;

// A date as a Json value that the writer stores as a property-list date.
[[nodiscard]] Json propertyListDate(Date date);

// The date of a value made by propertyListDate() or read from a property-list date; nothing for
// any other value.
[[nodiscard]] std::optional<Date> propertyListDateValue(const Json& value);

// Writes a value as a binary property list (see the header comment).
[[nodiscard]] std::vector<std::uint8_t> writeBinaryPropertyList(const Json& value);

// Reads a binary property list (see the header comment).
[[nodiscard]] Json readBinaryPropertyList(std::span<const std::uint8_t> bytes);

} // namespace orvek::platform
