#include "Platform/Text/TextWords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvek::platform;

TEST(TextWordsTest, SplitsAtEveryWhiteSpaceCodePoint)
{
    // Space, tab, line feed, no-break space, ideographic space, line separator.
    EXPECT_EQ(splittingOnWhiteSpace("  one\ttwo\nthree\u00A0four\u3000five\u2028six  "),
        (std::vector<std::string> { "one", "two", "three", "four", "five", "six" }));
    EXPECT_TRUE(splittingOnWhiteSpace(" \n\t ").empty());
    // A zero-width space is not white space.
    EXPECT_EQ(splittingOnWhiteSpace("a\u200Bb").size(), 1u);
}

TEST(TextWordsTest, KeysCompareLettersMarksAndNumbers)
{
    struct Case {
        const char* input;
        const char* lowered;
        const char* alphanumerics;
        const char* trimmed;
    };
    const Case cases[] = {
        { "Hello,", "hello,", "Hello", "Hello" },
        { "\"don't!\"", "\"don't!\"", "dont", "don't" },
        { "Stra\u00DFE", "stra\u00DFe", "Stra\u00DFE", "Stra\u00DFE" },
        { "\u0130stanbul", "i\u0307stanbul", "\u0130stanbul", "\u0130stanbul" }, // root locale: dotted capital I keeps its dot
        { "cafe\u0301.", "cafe\u0301.", "cafe\u0301", "cafe\u0301" }, // the combining accent is a mark
        { "\u041F\u0440\u0438\u0432\u0435\u0442!", "\u043F\u0440\u0438\u0432\u0435\u0442!", "\u041F\u0440\u0438\u0432\u0435\u0442",
            "\u041F\u0440\u0438\u0432\u0435\u0442" },
        { "2026", "2026", "2026", "2026" },
        { "\u00BF\u00A1-\u2014!?", "\u00BF\u00A1-\u2014!?", "", "" },
        { "$5", "$5", "5", "$5" }, // a currency sign is a symbol, not punctuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercased(c.input), c.lowered) << c.input;
        EXPECT_EQ(keepingAlphanumerics(c.input), c.alphanumerics) << c.input;
        EXPECT_EQ(trimmingPunctuation(c.input), c.trimmed) << c.input;
    }
}

TEST(TextWordsTest, CompositionJoinsDecomposedAccents)
{
    EXPECT_EQ(canonicalComposition("cafe\u0301"), "caf\u00E9");
    EXPECT_EQ(canonicalComposition("caf\u00E9"), "caf\u00E9");
    EXPECT_TRUE(isWhiteSpace(U'\u0085'));
    EXPECT_FALSE(isWhiteSpace(U'x'));
}
