/*
 * Checks that UUIDs parse, print, compare and hash consistently. Parsing gives an optional that is
 * empty for malformed text, and printing uses upper case whatever case was read. The tests go
 * between text and raw bytes in both directions, and use sets to exercise hashing and ordering.
 */
#include "Platform/UUID/UUID.h"

#include <gtest/gtest.h>
#include <set>
#include <unordered_set>

using namespace orvek::platform;

TEST(UUIDTest, ParsesEitherCaseAndWritesUpperCase)
{
    auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    auto upper = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Both must hold a value before the lines below dereference them, so a failure has to end the
    // test here.
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(lower->bytes()[0], 0xE6);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
    // Each hexadecimal digit occurs once as the high half and once as the low half of a byte, so a
    // wrong digit mapping or swapped halves would show.
    UUID::Bytes everyDigit {
        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10
    };
    EXPECT_EQ(UUID(everyDigit).uuidString(), "01234567-89AB-CDEF-FEDC-BA9876543210");
    EXPECT_EQ(UUID::fromString("01234567-89ab-cdef-FEDC-BA9876543210"), UUID(everyDigit));
}

TEST(UUIDTest, RejectsAnythingButTheStandardForm)
{
    // Several entries are 36 bytes long, so a length check alone would let them through. The one
    // with an embedded NUL passes its length explicitly, as a plain literal would end at the NUL.
    for (std::string_view text : std::vector<std::string_view> {
             "",
             "E621E1F8C36C495A93FC0C247A3E6E5F",
             "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
             "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
             "e621e1f8-c36c-495a-93fc-0c247a3e6e5g",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E-F",
             "E621E1F8-C36C-495A-93FC00C247A3E6E5F",
             std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36),
             "E621E1F8-C36C-495A-93FC-0C247A3E6E\xC3\xA9",
         }) {
        EXPECT_FALSE(UUID::fromString(text)) << text;
    }
}

TEST(UUIDTest, GeneratedIdentifiersAreRandomVersion4AndHashable)
{
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        UUID id = UUID::generate();
        // The high half of byte 6 holds the version, so 0x4A gives 4; the top two bits of byte 8
        // hold the variant, binary 10.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        EXPECT_EQ(UUID::fromString(id.uuidString()), id);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(UUIDTest, OrdersLikeItsText)
{
    auto a = *UUID::fromString("00000000-0000-0000-0000-0000000000FF");
    auto b = *UUID::fromString("00000000-0000-0000-0001-000000000000");
    auto c = *UUID::fromString("A0000000-0000-0000-0000-000000000000");
    // The earlier byte decides: b has 1 in byte 9 and beats a, whose 0xFF sits in byte 15. The
    // 0xA0 that starts c must compare as unsigned.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    std::set<UUID> ordered { c, a, b };
    EXPECT_EQ(*ordered.begin(), a);
}
