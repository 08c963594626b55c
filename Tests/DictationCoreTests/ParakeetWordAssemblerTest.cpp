/*
 * Tests how token fragments with times and confidences are joined into words. A token that begins
 * with a space opens a new word, later ones extend it, and the offset is added to the word's start
 * and end.
 */
#include "DictationCore/Speech/ParakeetWordAssembler.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvek;
using ParakeetWordAssembler::Token;

TEST(ParakeetWordAssemblerTest, TokensJoinIntoTimedWords)
{
    std::vector<Token> tokens { { " Hel", 0.10, 0.20, 0.9f }, { "lo", 0.20, 0.35, 0.7f }, { "", 0.36, 0.37, 0.1f },
        { " world", 0.40, 0.80, 0.95f } };
    auto words = ParakeetWordAssembler::words(tokens, 5);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, " Hello");
    // The empty token leaves no trace: the end is 5 + 0.35, not 5.37, and the confidence is the
    // lower of 0.9 and 0.7, not 0.1.
    EXPECT_DOUBLE_EQ(words[0].startTime, 5.10);
    EXPECT_DOUBLE_EQ(words[0].endTime, 5.35);
    EXPECT_FLOAT_EQ(words[0].confidence, 0.7f);
    EXPECT_EQ(words[1].text, " world");
    EXPECT_DOUBLE_EQ(words[1].startTime, 5.40);
    EXPECT_DOUBLE_EQ(words[1].endTime, 5.80);
}

TEST(ParakeetWordAssemblerTest, EdgesOfWords)
{
    struct Case {
        const char* name;
        std::vector<Token> tokens;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        { "first token without a space", { { "Hi", 0, 0.1, 1 } }, { " Hi" } },
        { "a lone space stays empty", { { " a", 0, 0.1, 1 }, { " ", 0.1, 0.2, 1 } }, { " a" } },
        { "a lone space joined by a token", { { " ", 0, 0.1, 1 }, { "ok", 0.1, 0.2, 1 } }, { " ok" } },
        { "a non-breaking space starts a word", { { " a", 0, 0.1, 1 }, { "\u00A0b", 0.1, 0.2, 1 } }, { " a", "\u00A0b" } },
        { "no tokens", {}, {} },
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& word : ParakeetWordAssembler::words(c.tokens, 0))
            texts.push_back(word.text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    // A later token that ends earlier does not pull the word's end back.
    auto words = ParakeetWordAssembler::words({ { " a", 1.0, 2.0, 1 }, { "b", 1.5, 1.8, 1 } }, 0);
    EXPECT_DOUBLE_EQ(words.at(0).endTime, 2.0);
}
