/*
 * Checks the binary property list writer and reader against plistlib, an independent reference for
 * both bytes and values. Parameterised cases write one value, compare the layout with plistlib's
 * and read both encodings back; further tests cover shared scalars, dates, non-finite reals and
 * state kept between writes. Malformed input is either valid output with bytes replaced or cut
 * off, or a small file that assemble() builds from objects led by their type marker. The refusal
 * tests check the error's kind too: invalidValue from the writer, dataCorrupted from the reader.
 */
#include "Platform/PropertyList/PropertyList.h"

#include "TestSupport/ExpectError.h"
#include "TestSupport/Plistlib.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace orvek::platform;
using orvek::testing::plistlibDump;
using orvek::testing::plistlibLoad;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return { text.begin(), text.end() };
}

// A binary property list assembled by hand from encoded objects, with one-byte references and
// offsets of one byte (two when the objects need more), for inputs that no writer produces.
Bytes assemble(const std::vector<std::string>& objects, std::uint64_t topObject = 0)
{
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    std::size_t tableOffset = out.size();
    // Every object starts before the table, so a table offset below 256 means that each object
    // offset fits one byte. The 8 KB case has its table at 8016 and takes two.
    std::size_t offsetSize = tableOffset < 256 ? 1 : 2;
    for (std::size_t offset : offsets) {
        if (offsetSize == 2)
            out.push_back(static_cast<char>(offset >> 8));
        out.push_back(static_cast<char>(offset & 0xFF));
    }
    // Object count, top object and table offset are eight-byte big-endian fields ending at bytes
    // 15, 23 and 31, and only their low bytes are filled. That limits callers to 255 objects and a
    // table offset below 65536.
    std::string trailer(32, '\0');
    trailer[6] = static_cast<char>(offsetSize);
    trailer[7] = 1;
    trailer[15] = static_cast<char>(objects.size());
    trailer[23] = static_cast<char>(topObject);
    trailer[30] = static_cast<char>(tableOffset >> 8);
    trailer[31] = static_cast<char>(tableOffset & 0xFF);
    out += trailer;
    return bytesOf(out);
}

// Takes int so that values above 0x7F and characters such as 'z' can stand in one braced list
// without a narrowing error; each is cut to its low byte.
std::string object(std::initializer_list<int> bytes)
{
    std::string result;
    for (int byte : bytes)
        result.push_back(static_cast<char>(byte));
    return result;
}

Json dictionaryWithRepeatedKeys()
{
    Json points = Json::array();
    for (int index = 0; index < 4; ++index)
        points.push_back({ { "x", 0.25 * index }, { "y", 1.0 }, { "time", 12.0 } });
    return { { "strokes", Json::array({ points }) }, { "kind", "gesture" }, { "displayID", 69733248u } };
}

// Strings of every length from 0 to 70 bytes, each twice: equal scalars of every size are found.
Json repeatedStringsOfEveryLength()
{
    Json list = Json::array();
    for (int round = 0; round < 2; ++round) {
        for (std::size_t length = 0; length <= 70; ++length)
            list.push_back(std::string(length, static_cast<char>('a' + length % 26)));
    }
    return list;
}

// 300 distinct integers and their array make 301 objects, more than a one-byte reference can
// number.
Json manyIntegers()
{
    Json list = Json::array();
    for (int index = 0; index < 300; ++index)
        list.push_back(index * 1000);
    return list;
}

struct RoundTripCase {
    const char* name;
    Json value;
};

// Values whose bytes must equal plistlib's, load in plistlib as the same value, and read back.
std::vector<RoundTripCase> roundTripCases()
{
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
    // Several cases sit on an edge of the format: 255 and 256 need different integer sizes, a
    // count of 14 fits in the marker byte while 15 needs an integer after it, and 70000 bytes of
    // data push the next object's offset past 65535. "a\0b" is given its length because the
    // literal alone would end at the zero.
    return {
        { "Booleans", Json::array({ true, false }) },
        { "IntegerSizes",
            Json::array({ 0, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, int64Max, -1, int64Min }) },
        { "UnsignedAboveInt64", Json::array({ static_cast<std::uint64_t>(int64Max) + 1, uint64Max }) },
        { "Reals", Json::array({ 0.5, 1.0, -2.25, 1e300, 5e-324, 760000000.25 }) },
        { "IntegerRealBooleanAndTextStayApart", Json::array({ 1, 1.0, true, "1" }) },
        { "ASCIIStrings",
            Json::array({ "", "ascii", "fourteen chars", "fifteen chars!!", std::string(300, 'a') }) },
        { "EmbeddedNul", Json::array({ std::string("a\0b", 3) }) },
        { "UTF16Strings",
            Json::array(
                { "Caf\u00E9", "\U0001F600 grin", "\u65E5\u672C\u8A9E", std::string(20, 'x') + "\u00E9" }) },
        { "Dates",
            Json::array({ propertyListDate(Date { 760000000.25 }), propertyListDate(Date { -1.5 }),
                propertyListDate(Date { 63113904000.0 }) }) },
        { "Data",
            Json::array(
                { Json::binary(Bytes {}), Json::binary(Bytes { 1, 2, 255 }), Json::binary(Bytes(20, 7)) }) },
        { "LargeDataNeedsWideOffsets", Json::array({ Json::binary(Bytes(70000, 0x5A)), "after" }) },
        { "EmptyContainers", Json::array({ Json::array(), Json::object() }) },
        { "FifteenElements", Json::array({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }) },
        { "ManyObjectsNeedWideReferences", manyIntegers() },
        { "RepeatedStringsOfEveryLength", repeatedStringsOfEveryLength() },
        { "NestedRecordWithRepeatedKeys", dictionaryWithRepeatedKeys() },
        { "NonASCIIKeys", Json { { "\u00E9t\u00E9", 1 }, { "plain", Json { { "\u00FC", "v" } } } } },
        { "TopLevelScalar", "only a string" },
    };
}

class PropertyListRoundTripTest : public ::testing::TestWithParam<RoundTripCase> { };

// Bytes are compared as well as values because Json holds 1 and 1.0 equal, so a real written as an
// integer would pass the value checks. Loading our bytes in plistlib tests the writer without our
// reader, and reading plistlib's bytes tests the reader without our writer, so a mistake common to
// both cannot cancel out.
TEST_P(PropertyListRoundTripTest, MatchesPlistlib)
{
    const Json& value = GetParam().value;
    Bytes ours = writeBinaryPropertyList(value);
    Bytes theirs = plistlibDump(value);

    EXPECT_EQ(ours, theirs) << "our layout differs from plistlib's";
    EXPECT_EQ(plistlibLoad(ours), value);
    EXPECT_EQ(readBinaryPropertyList(theirs), value);
    EXPECT_EQ(readBinaryPropertyList(ours), value);
}

INSTANTIATE_TEST_SUITE_P(PropertyList, PropertyListRoundTripTest, ::testing::ValuesIn(roundTripCases()),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// x and y share 0.5 and the points repeat the same keys, so 300 keys and values come down to 5
// scalar objects. Equal dictionaries are not merged: all 50 count. Byte 15 of the trailer is the
// low byte of the object count, enough for 56.
TEST(PropertyListTest, StoresEqualScalarsOnce)
{
    Json points = Json::array();
    for (int index = 0; index < 50; ++index)
        points.push_back({ { "x", 0.5 }, { "y", 0.5 }, { "time", 3.0 } });
    Bytes bytes = writeBinaryPropertyList(points);
    // 1 array + 50 dictionaries + 3 keys + 2 distinct reals.
    EXPECT_EQ(bytes[bytes.size() - 32 + 15], 56);
    EXPECT_EQ(readBinaryPropertyList(bytes), points);
}

TEST(PropertyListTest, EveryWriteStartsAfresh)
{
    // The writer keeps its tables between calls on a thread: neither a refused value nor a value
    // large enough that its tables are given back afterwards may change what the next call writes.
    Json record = dictionaryWithRepeatedKeys();
    const Bytes expected = plistlibDump(record);
    Json large = Json::array();
    for (int index = 0; index < 200000; ++index)
        large.push_back(index);
    // The null stands last, behind a string and a real that are valid by themselves and must not
    // turn up in the next result.
    EXPECT_THROW((void)writeBinaryPropertyList(Json::array({ "kept", 1.5, nullptr })), PropertyListError);
    EXPECT_EQ(writeBinaryPropertyList(record), expected);
    Bytes largeBytes = writeBinaryPropertyList(large);
    EXPECT_EQ(writeBinaryPropertyList(record), expected);
    EXPECT_EQ(writeBinaryPropertyList(large), largeBytes);
    EXPECT_EQ(readBinaryPropertyList(largeBytes), large);

    // A value of many distinct scalars whose tables are kept, then a small one, then it again.
    Json distinct = Json::array();
    for (int index = 0; index < 20000; ++index)
        distinct.push_back({ { "name", "item " + std::to_string(index) }, { "at", index + 0.5 } });
    const Bytes distinctBytes = plistlibDump(distinct);
    // The order large, small, large, large, small covers a write after a bigger value, after a
    // smaller one and after the same one.
    EXPECT_EQ(writeBinaryPropertyList(distinct), distinctBytes);
    EXPECT_EQ(writeBinaryPropertyList(record), expected);
    EXPECT_EQ(writeBinaryPropertyList(distinct), distinctBytes);
    EXPECT_EQ(writeBinaryPropertyList(distinct), distinctBytes);
    EXPECT_EQ(writeBinaryPropertyList(record), expected);

    // Many more calls than a kept table can tell apart without emptying it all: no scalar of an
    // earlier call is taken for one of the call at hand.
    for (int index = 0; index < 1000; ++index) {
        // These lists recur every 21 calls, so later calls meet scalars that earlier ones used.
        // When index % 7 is 3, "item 3" also occurs twice within one list.
        Json small = Json::array({ "kept", "item " + std::to_string(index % 7), index % 3 + 0.5, "item 3" });
        ASSERT_EQ(readBinaryPropertyList(writeBinaryPropertyList(small)), small) << index;
    }
    EXPECT_EQ(writeBinaryPropertyList(record), expected);
}

TEST(PropertyListTest, DatesKeepTheirExactSeconds)
{
    // Compared exactly, without a tolerance: a date is carried as a double and must come back
    // unchanged, fraction included.
    for (double seconds : { 0.0, -978307200.0, 760000000.123456789, 63113904000.0 }) {
        Json date = propertyListDate(Date { seconds });
        ASSERT_TRUE(propertyListDateValue(date));
        EXPECT_EQ(propertyListDateValue(date)->timeIntervalSinceReferenceDate, seconds);
        Json read = readBinaryPropertyList(writeBinaryPropertyList(date));
        EXPECT_EQ(propertyListDateValue(read)->timeIntervalSinceReferenceDate, seconds);
    }
    // The marker byte of a date and its big-endian payload.
    Bytes bytes = writeBinaryPropertyList(propertyListDate(Date { 1.0 }));
    // The header takes bytes 0 to 7, so the single object starts at 8: one marker byte, then 1.0
    // in its IEEE 754 form, 3FF0000000000000.
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 17), (Bytes { 0x33, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0 }));

    // Subtype and size must both fit: a plain real, eight bytes without the subtype, and two bytes
    // with it each give no date.
    EXPECT_FALSE(propertyListDateValue(Json(1.0)));
    EXPECT_FALSE(propertyListDateValue(Json::binary({ 0, 0, 0, 0, 0, 0, 0, 0 })));
    EXPECT_FALSE(propertyListDateValue(Json::binary({ 0, 0 }, propertyListDateSubtype)));
}

// NaN is unequal to itself, so comparing whole values would fail even for a right result; the
// elements are checked one by one.
TEST(PropertyListTest, WritesNaNAndInfinitiesAsReals)
{
    Json read = readBinaryPropertyList(writeBinaryPropertyList(
        Json::array({ std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })));
    EXPECT_TRUE(std::isnan(read[0].get<double>()));
    EXPECT_EQ(read[1].get<double>(), std::numeric_limits<double>::infinity());
}

TEST(PropertyListTest, RefusesValuesAPropertyListCannotHold)
{
    struct Case {
        const char* name;
        Json value;
    };
    Json deep = Json::array();
    for (int level = 0; level < 600; ++level)
        deep = Json::array({ deep });
    // The text cases break different rules: 0xC3 opens a two-byte sequence that never continues,
    // 0xFF occurs nowhere in UTF-8, and ED A0 80 spells the surrogate U+D800. The bad key shows
    // that keys are checked as well as values.
    for (const auto& c : std::vector<Case> {
             { "null", nullptr },
             { "null inside", Json { { "a", Json::array({ 1, nullptr }) } } },
             { "binary of another subtype", Json::binary({ 1 }, 7) },
             { "date payload of 4 bytes", Json::binary({ 0, 0, 0, 0 }, propertyListDateSubtype) },
             { "ill-formed UTF-8", std::string("caf\xC3") },
             { "ill-formed UTF-8 key", Json { { std::string("\xFF"), 1 } } },
             { "UTF-8 encoded surrogate", std::string("\xED\xA0\x80") },
             { "nesting deeper than 512", deep },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_CASE(
            writeBinaryPropertyList(c.value), PropertyListError, kind, PropertyListError::Kind::invalidValue);
    }
}

TEST(PropertyListTest, ReadsFormsOtherWritersUse)
{
    // A 4-byte real, a 16-byte negative integer, a count given by a following 8-byte integer, and
    // an array referenced twice.
    Bytes bytes = assemble({
        object({ 0xA4, 1, 2, 3, 3 }),
        object({ 0x22, 0x3F, 0xC0, 0, 0 }),
        object({ 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
            0xFF, 0xFE }),
        object({ 0x5F, 0x13, 0, 0, 0, 0, 0, 0, 0, 1, 'z' }),
    });
    // 0x3FC00000 is 1.5 as a 4-byte real, the sixteen bytes ending in FE are -2 in two's
    // complement, and 0x5F takes its length, 1, from the 0x13 integer behind it.
    EXPECT_EQ(readBinaryPropertyList(bytes), Json::array({ 1.5, -2, "z", "z" }));

    // The top array names object 1 twice, and object 1 holds the integer 7. Sharing is legal, so a
    // guard against cycles may refuse an array inside itself but not one met a second time.
    Bytes shared = assemble({ object({ 0xA2, 1, 1 }), object({ 0xA1, 2 }), object({ 0x10, 7 }) });
    EXPECT_EQ(readBinaryPropertyList(shared), Json::array({ Json::array({ 7 }), Json::array({ 7 }) }));
}

TEST(PropertyListTest, RefusesMalformedInput)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes valid = writeBinaryPropertyList(Json { { "key", Json::array({ 1, "text" }) } });
    // Patches a copy, so each such case differs from a readable file in a single byte.
    auto withByte = [&](std::size_t position, std::uint8_t value) {
        Bytes copy = valid;
        copy[position] = value;
        return copy;
    };
    // Here five objects fill bytes 8 to 24, their one-byte offsets 25 to 29, and the trailer
    // starts at 30. So trailer - 1 is the last object's offset, the value trailer - 2 points into
    // the table, and trailer + 31 holds the table's own offset, 25.
    std::size_t trailer = valid.size() - 32;

    // Forty arrays that each hold the next one twice would expand to 2^40 values.
    std::vector<std::string> bomb;
    for (int level = 0; level < 40; ++level)
        bomb.push_back(object({ 0xA2, level + 1, level + 1 }));
    // The integer ends the chain; without it the last array would refer past the objects and the
    // file would be refused for that instead.
    bomb.push_back(object({ 0x10, 0 }));

    std::vector<std::string> deep;
    for (int level = 0; level < 200; ++level)
        deep.push_back(object({ 0xA1, level + 1 }));
    deep.push_back(object({ 0x10, 0 }));

    // Four thousand references to one string of four thousand bytes: an 8 KB file that would
    // build 16 MB of text.
    std::string wide = object({ 0x5F, 0x11, 0x0F, 0xA0 }) + std::string(4000, 'a');
    // Both counts are 0x0FA0, or 4000, in a two-byte integer (0x11) after the marker. Each
    // reference byte is 1, so this array has to be assembled first and the string second.
    std::string references = object({ 0xAF, 0x11, 0x0F, 0xA0 }) + std::string(4000, '\x01');

    // In the hand-made objects the marker's high half gives the type and the low half a size or
    // count. 0x4F with 0x13 and eight FF bytes asks for -1 bytes of data, 0x61 with D8 3D is one
    // UTF-16 unit lacking its partner, and the indirect cycle runs from array 0 to dictionary 1
    // and back through its value.
    for (const auto& c : std::vector<Case> {
             { "empty", {} },
             { "header only", bytesOf("bplist00") },
             { "other version", withByte(7, '1') },
             { "offset size 0", withByte(trailer + 6, 0) },
             { "reference size 9", withByte(trailer + 7, 9) },
             { "no objects", withByte(trailer + 15, 0) },
             { "top object past the table", withByte(trailer + 23, 200) },
             { "offset table past the trailer", withByte(trailer + 31, 0xF0) },
             { "offset table inside the header", withByte(trailer + 31, 4) },
             { "object offset into the offset table",
                 withByte(trailer - 1, static_cast<std::uint8_t>(trailer - 2)) },
             { "object offset into the header", withByte(trailer - 1, 2) },
             { "reference past the objects", assemble({ object({ 0xA1, 5 }) }) },
             { "string past the object area", assemble({ object({ 0x5F, 0x10, 200, 'a' }) }) },
             { "array past the object area", assemble({ object({ 0xAF, 0x10, 100, 0 }) }) },
             { "count of a negative 8-byte integer",
                 assemble({ object({ 0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }) }) },
             { "count that is not an integer", assemble({ object({ 0x5F, 0x23, 0, 0, 0, 0, 0, 0, 0, 0 }) }) },
             { "null object", assemble({ object({ 0x00 }) }) },
             { "fill object", assemble({ object({ 0x0F }) }) },
             { "UID", assemble({ object({ 0x80, 1 }) }) },
             { "set", assemble({ object({ 0xC0 }) }) },
             { "integer of 32 bytes", assemble({ object({ 0x15, 0 }) }) },
             { "16-byte integer beyond 64 bits",
                 assemble({ object({ 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 }) }) },
             { "real of 2 bytes", assemble({ object({ 0x21, 0, 0 }) }) },
             { "date of another size", assemble({ object({ 0x32, 0, 0, 0, 0 }) }) },
             { "non-ASCII byte in an ASCII string", assemble({ object({ 0x52, 'a', 0xE9 }) }) },
             { "unpaired surrogate", assemble({ object({ 0x61, 0xD8, 0x3D }) }) },
             { "key that is not a string", assemble({ object({ 0xD1, 1, 1 }), object({ 0x10, 1 }) }) },
             { "array containing itself", assemble({ object({ 0xA1, 0 }) }) },
             { "indirect cycle",
                 assemble({ object({ 0xA1, 1 }), object({ 0xD1, 2, 0 }), object({ 0x51, 'k' }) }) },
             { "expansion beyond the file size", assemble(bomb) },
             { "shared string expanding far beyond the file size", assemble({ references, wide }) },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_CASE(
            readBinaryPropertyList(c.bytes), PropertyListError, kind, PropertyListError::Kind::dataCorrupted);
    }
    // Nesting as deep as the objects allow is fine up to 512 levels.
    EXPECT_NO_THROW(static_cast<void>(readBinaryPropertyList(assemble(deep))));
}

// Tries four replacements at each position and every prefix from empty to one byte short. Damage
// may leave a readable value, as when a letter becomes 0x7F, so no result is demanded; an
// exception of another type escapes the catch and fails the test.
TEST(PropertyListTest, EveryDamagedByteGivesAValueOrAnError)
{
    Json value {
        { "captures",
            Json::array({ Json { { "id", "0A1B" }, { "time", 12.5 }, { "strokes", Json::array() } } }) },
        { "createdAt", propertyListDate(Date { 760000000 }) }, { "notice", "Caf\u00E9" }, { "frameCount", 96 }
    };
    Bytes valid = writeBinaryPropertyList(value);
    for (std::size_t position = 0; position < valid.size(); ++position) {
        for (std::uint8_t replacement : { 0x00, 0x0F, 0x7F, 0xFF }) {
            Bytes damaged = valid;
            damaged[position] = replacement;
            try {
                static_cast<void>(readBinaryPropertyList(damaged));
            } catch (const PropertyListError& error) {
                EXPECT_EQ(error.kind, PropertyListError::Kind::dataCorrupted);
            }
        }
        Bytes truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(position));
        try {
            static_cast<void>(readBinaryPropertyList(truncated));
        } catch (const PropertyListError& error) {
            EXPECT_EQ(error.kind, PropertyListError::Kind::dataCorrupted);
        }
    }
}

} // namespace
