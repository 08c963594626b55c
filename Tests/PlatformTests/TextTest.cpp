#include "Platform/Text/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace orvek::platform;

namespace {
// A family emoji: four people joined by zero-width joiners, 7 code points, one character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string flag = "\U0001F1E9\U0001F1EA"; // two regional indicators
const std::string eAcute = "e\u0301"; // e + combining acute accent
} // namespace

TEST(TextTest, CountsUserPerceivedCharacters)
{
    struct Case {
        std::string text;
        std::size_t count;
    };
    for (const auto& c : std::vector<Case> {
             { "", 0 },
             { "abc", 3 },
             { family, 1 },
             { flag + flag, 2 },
             { eAcute + "x", 2 },
             { "\r\n", 1 },
             { "日本語", 3 },
         }) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
    }
}

TEST(TextTest, PrefixKeepsMultiCodePointCharactersWhole)
{
    EXPECT_EQ(graphemePrefix("ab" + family + "cd", 3), "ab" + family);
    EXPECT_EQ(graphemePrefix("ab" + family + "cd", 2), "ab");
    EXPECT_EQ(graphemePrefix(flag + flag, 1), flag);
    EXPECT_EQ(graphemePrefix(eAcute + eAcute, 1), eAcute);
    EXPECT_EQ(graphemePrefix("abc", 10), "abc");
    EXPECT_EQ(graphemePrefix("abc", 0), "");

    const std::string text = "a" + family + eAcute;
    auto clusters = graphemeClusters(text);
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[1], family);
    EXPECT_EQ(clusters[2], eAcute);
}

TEST(TextTest, IllFormedUtf8IsCountedNotRepaired)
{
    std::string broken = "a\xFF"
                         "b";
    EXPECT_EQ(graphemeCount(broken), 3u);
    EXPECT_EQ(graphemePrefix(broken, 2), "a\xFF");
}

TEST(TextTest, RepairsIllFormedUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain é and 👨‍👩‍👧", "plain é and 👨‍👩‍👧" },
        { "a\xFF" "b", "a\uFFFD" "b" },
        { "caf\xE9", "caf\uFFFD" },
        { "\xE2\x82", "\uFFFD" }, // a truncated three-byte sequence is one bad sequence
        { "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" }, // an encoded surrogate is not UTF-8
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(repairingUTF8(input), expected) << input;
    }
}

TEST(TextTest, JoinsWithASeparatorBetweenEveryTwoPieces)
{
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({ "a" }, ", "), "a");
    EXPECT_EQ(joined({ "a", "b", "c" }, ", "), "a, b, c");
    EXPECT_EQ(joined({ "", "b", "" }, ","), ",b,");
}

TEST(TextTest, TrimsTheWhitespaceAndNewlineSet)
{
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\n\r\v\f Hello  world \u0085\u00A0\u2028\u2029\u3000"),
        "Hello  world");
    EXPECT_EQ(trimmingWhitespaceAndNewlines("\u2003x\u202F"), "x");
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \n "), "");
    // Zero-width space (category Cf) and other format characters are not whitespace.
    EXPECT_EQ(trimmingWhitespaceAndNewlines("\u200Bx\u200B"), "\u200Bx\u200B");
    // Trimming works on code points: the combining mark after the space is kept with it.
    EXPECT_EQ(trimmingWhitespaceAndNewlines("x \u0301"), "x \u0301");
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u1680'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'\u180E'));
}

TEST(TextTest, TrimsOnlyTheNewlineSet)
{
    EXPECT_EQ(trimmingNewlines("\n\r\v\f\u0085\u2028 a \n b\t\u2029\n\n"), " a \n b\t");
    EXPECT_EQ(trimmingNewlines("\n\r\n"), "");
    EXPECT_FALSE(isNewline(U'\t'));
    EXPECT_FALSE(isNewline(U' '));
}

TEST(TextTest, UppercasesWithoutLocale)
{
    EXPECT_EQ(uppercased("preparing"), "PREPARING");
    // Locale-independent: a Turkish dotless mapping is not applied, and sharp s grows to two letters.
    EXPECT_EQ(uppercased("i\u00DF\u00E9"), "ISS\u00C9");
    EXPECT_EQ(uppercased(""), "");
}

TEST(TextTest, ComparesUnderCanonicalEquivalence)
{
    EXPECT_TRUE(canonicallyEqual("caf\u00E9", "cafe\u0301"));
    EXPECT_TRUE(canonicallyEqual("\u212B", "A\u030A")); // Angstrom sign vs A + ring
    EXPECT_FALSE(canonicallyEqual("cafe", "caf\u00E9"));
    // Compatibility equivalents are different texts.
    EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));
    EXPECT_EQ(canonicalDecomposition("\u00E9"), "e\u0301");
}

TEST(TextTest, NumericCharacters)
{
    for (std::string numeric : { "0", "7", "\u0663", "\u00BD", "\u2167", "\u4E94", "\u00B2" }) {
        EXPECT_TRUE(isNumeric(numeric)) << numeric;
    }
    for (std::string other : { "", "a", ".", " ", "\u00E9", "-" }) {
        EXPECT_FALSE(isNumeric(other)) << other;
    }
}

TEST(TextTest, FirstScalar)
{
    struct Case {
        std::string text;
        char32_t expected;
    };
    for (const Case& c : { Case { "a", U'a' }, Case { eAcute, U'e' }, Case { "\u2028x", U'\u2028' },
             Case { family, U'\U0001F468' }, Case { "", U'\uFFFD' }, Case { "\xC3", U'\uFFFD' },
             Case { "\x80"
                    "a",
                 U'\uFFFD' } }) {
        EXPECT_EQ(firstScalar(c.text), c.expected) << c.text;
    }
}

TEST(TextTest, ReplacingOccurrences)
{
    struct Case {
        std::string text, target, replacement, expected;
    };
    for (const Case& c : {
             Case { "a&b&&c", "&", "&amp;", "a&amp;b&amp;&amp;c" }, // inserted text is not searched again
             Case { "aaa", "aa", "b", "ba" }, // left to right, no overlaps
             Case { "<x>", "<", "%3C", "%3Cx>" },
             Case { "abc", "", "x", "abc" }, // an empty target changes nothing
             Case { "", "a", "b", "" },
             Case { "caf\u00E9!", "\u00E9", "e", "cafe!" },
         }) {
        EXPECT_EQ(replacingOccurrences(c.text, c.target, c.replacement), c.expected) << c.text;
    }
}
