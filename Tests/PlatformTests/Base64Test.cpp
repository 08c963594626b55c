#include "Platform/Text/Base64.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Base64Test, EncodesThePaddedFormOnOneLine)
{
    // RFC 4648's test vectors, then every byte value (no line breaks however long).
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto& [data, text] : vectors) {
        EXPECT_EQ(base64::encode(bytes(data)), text) << data;
        EXPECT_EQ(base64::decode(text), bytes(data)) << text;
    }
    std::vector<std::uint8_t> all;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) {
            all.push_back(static_cast<std::uint8_t>(value));
        }
    }
    std::string text = base64::encode(all);
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.find_first_of("-_"), std::string::npos) << "the standard alphabet, not the URL one";
    EXPECT_EQ(base64::decode(text), all);
}

TEST(Base64Test, RefusesEverythingButTheStrictForm)
{
    const char* refused[] = {
        "Zm9", "Zm9vY", // length not a multiple of 4
        // White space and line breaks, each in a text of a valid length.
        "Zm9 vYmF", "Zm9v\nYm=", "Zm9vYmF\n", "Zm\r\nYmFy", " Zm9", "Zm9\t", "Zm-v", "Zm_v", "Zm9*",
        "Zm\xC3\xA9", // outside the alphabet
        "Zg=a", "Z===", "====", "Zg==Zm9v", "Zm=v", // "=" anywhere but the end of the last group
    };
    for (const char* text : refused) {
        EXPECT_EQ(base64::decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64::decode(std::string_view("Zm9\0", 4)), std::nullopt);
}

TEST(Base64Test, StopsAtTheByteLimitBeforeDecoding)
{
    EXPECT_EQ(base64::decode("Zm9vYmE=", 5), bytes("fooba"));
    EXPECT_EQ(base64::decode("Zm9vYmFy", 5), std::nullopt);
    EXPECT_EQ(base64::decode("", 0), bytes(""));
}

} // namespace
} // namespace orvek::platform
