/*
 * Checks SHA-256 digests of text as lower-case hex, and that hashing in pieces, with an empty one
 * between, gives the one-shot result.
 */
#include "Platform/Crypto/Sha256.h"

#include <gtest/gtest.h>

using namespace orvek::platform;

TEST(Sha256Test, KnownDigestsInLowerCaseHex)
{
    EXPECT_EQ(
        sha256Hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Pieces hash like the whole.
    Sha256 hasher;
    hasher.update("a");
    hasher.update(std::string_view());
    hasher.update("bc");
    EXPECT_EQ(hexString(hasher.finalize()), sha256Hex("abc"));

    // 0x00 shows that leading zeros are kept, 0xFF that letters are lower case.
    const std::vector<std::uint8_t> bytes { 0x00, 0xFF, 0x10 };
    EXPECT_EQ(hexString(bytes), "00ff10");
    EXPECT_EQ(sha256Hex(bytes), hexString(sha256(bytes)));
}
