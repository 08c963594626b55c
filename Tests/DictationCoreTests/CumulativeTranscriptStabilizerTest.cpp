/*
 * Checks the stabilizer that turns successive hypotheses of a growing transcript into steady
 * output. Each call compares the new words with the previous ones; leading words that agree, less
 * the last 12, become protected, and later revisions can only continue after them. The state
 * carries over from call to call in public word lists, which some tests read or preset directly.
 * The remaining tests take the static helpers for anchors and word keys, and the function that
 * joins two parts, one at a time.
 */
#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace orvek;

namespace {

// "w1 w2 ... wN"
std::string numberedWords(int first, int last)
{
    // For example, 4 and 6 give "w4 w5 w6"; a first number above the last gives an empty string.
    std::ostringstream text;
    for (int i = first; i <= last; ++i)
        text << (i > first ? " " : "") << "w" << i;
    return text.str();
}

// Splits at white space, so repeated spaces give no empty words and an empty text gives an empty
// list.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

} // namespace

TEST(CumulativeTranscriptStabilizerTest, HypothesesInSequence)
{
    struct Step {
        const char* raw;
        bool rejected;
        const char* output;
        std::size_t protectedAfter;
    };
    // The steps share one stabilizer, so their order matters. Runs of one word are cut to three:
    // four forms of "hello" leave "Hello, hello. HELLO", because case and punctuation are ignored
    // when repeats are counted.
    const Step steps[] = {
        { "hello world", false, "hello world", 0 },
        { "Hello, world!", false, "Hello, world!", 0 }, // keys agree on 2 words: nothing protected yet
        { "   ", false, "Hello, world!", 0 }, // white space only: the last output again
        { "Hello, hello. HELLO hello there", false, "Hello, hello. HELLO there", 0 },
        { "no no no no no", true, "no no no", 0 }, // rejected speech starts over
        { "", true, "", 0 },
    };
    CumulativeTranscriptStabilizer stabilizer;
    for (const auto& step : steps) {
        EXPECT_EQ(stabilizer.stabilize(step.raw, step.rejected), step.output) << step.raw;
        EXPECT_EQ(stabilizer.protectedWords.size(), step.protectedAfter) << step.raw;
    }
}

TEST(CumulativeTranscriptStabilizerTest, AgreedWordsBeyondTheRevisableCountBecomeProtected)
{
    CumulativeTranscriptStabilizer stabilizer;
    // The first hypothesis has nothing earlier to agree with, so it protects no words however long
    // it is.
    stabilizer.stabilize(numberedWords(1, 20), false);
    EXPECT_TRUE(stabilizer.protectedWords.empty());
    // 20 agreed leading words minus 12 revisable ones.
    stabilizer.stabilize(numberedWords(1, 22), false);
    EXPECT_EQ(stabilizer.protectedWords, words(numberedWords(1, 8)));
    // Agreeing on 13 words would protect only 1: the list never shrinks.
    stabilizer.stabilize(numberedWords(1, 13) + " x y", false);
    EXPECT_EQ(stabilizer.protectedWords.size(), 8u);
}

TEST(CumulativeTranscriptStabilizerTest, ARevisionIsAnchoredAfterTheProtectedWords)
{
    CumulativeTranscriptStabilizer stabilizer;
    // Presets the state directly, since protecting 20 words through stabilize would take 32 agreed
    // ones.
    stabilizer.protectedWords = words(numberedWords(1, 20));
    stabilizer.lastOutputWords = words(numberedWords(1, 20));
    // The third word rewritten: the protected words stay, the hypothesis goes on after the
    // anchored end (the last 16 protected words, found unchanged).
    auto raw = "w1 w2 THREE " + numberedWords(4, 20) + " new words";
    // The anchor is w5 to w20, which the rewritten third word lies outside. It ends at word 20 of
    // the hypothesis, so just "new words" is appended.
    EXPECT_EQ(stabilizer.stabilize(raw, false), numberedWords(1, 20) + " new words");

    // A hypothesis that shares no anchor with either list is ignored.
    EXPECT_EQ(stabilizer.stabilize("completely different", false), numberedWords(1, 20) + " new words");
}

TEST(CumulativeTranscriptStabilizerTest, AnchorWindowsAllowOneMismatchAboveFiveWords)
{
    struct Case {
        const char* name;
        std::string stable;
        std::string incoming;
        bool found;
        std::size_t length;
        // Counts the incoming words up to the end of the match, so it is also the index of the
        // first word after it: in "x a b Q d e f y" the match covers words 2 to 7 and this is 7.
        std::size_t incomingEnd;
    };
    const Case cases[] = {
        { "six words, one mismatch", "a b c d e f", "x a b Q d e f y", true, 6, 7 },
        { "five words, one mismatch does not anchor", "a b c d e", "a b Q d e", false, 0, 0 },
        { "a shorter window anchors", "a b c d e", "a b Q c d e", true, 3, 6 },
        { "nothing of three words", "a b c", "a b x", false, 0, 0 },
        { "the end nearest the stable length wins", "a b c", "a b c z a b c", true, 3, 3 },
        { "a word without key never matches", "a b -", "a b -", false, 0, 0 },
    };
    for (const auto& c : cases) {
        // The last argument is the shortest window allowed. This is why the matching "d e" in the
        // second case does not anchor.
        auto anchor = CumulativeTranscriptStabilizer::bestSuffixAnchor(words(c.stable), words(c.incoming), 3);
        EXPECT_EQ(anchor.has_value(), c.found) << c.name;
        if (anchor && c.found) {
            EXPECT_EQ(anchor->length, c.length) << c.name;
            EXPECT_EQ(anchor->incomingEnd, c.incomingEnd) << c.name;
        }
    }
    // At most 16 words are compared: 17 matching words still anchor with 16.
    auto seventeen = words(numberedWords(1, 17));
    auto anchor = CumulativeTranscriptStabilizer::bestSuffixAnchor(seventeen, seventeen, 3);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->length, 16u);
}

TEST(CumulativeTranscriptStabilizerTest, KeysIgnoreCasePunctuationAndForm)
{
    struct Case {
        const char* a;
        const char* b;
        bool sameWordKey;
        bool sameRepeatKey;
    };
    // The two keys differ in strictness: the word key drops the apostrophe, so "don't" equals
    // "dont", while the repeat key keeps them apart.
    const Case cases[] = {
        { "Hello,", "hello", true, true },
        { "caf\u00E9", "CAFE\u0301", true, true }, // decomposed accent, other case
        { "don't", "dont", true, false }, // the apostrophe stays inside the repeat key
        { "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435", "\u0437\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435!", true, true },
        { "2026", "2026.", true, true },
        { "12", "21", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CumulativeTranscriptStabilizer::wordKey(c.a) == CumulativeTranscriptStabilizer::wordKey(c.b), c.sameWordKey)
            << c.a << " / " << c.b;
        EXPECT_EQ(CumulativeTranscriptStabilizer::repeatKey(c.a) == CumulativeTranscriptStabilizer::repeatKey(c.b), c.sameRepeatKey)
            << c.a << " / " << c.b;
    }
    // A word without letters or digits has an empty key, and such words must not count as equal
    // when anchors are sought.
    EXPECT_EQ(CumulativeTranscriptStabilizer::wordKey("-"), "");
}

TEST(CumulativeTranscriptStabilizerTest, JoinDropsAnArticleRepeatedAtTheSeam)
{
    struct Case {
        const char* left;
        const char* right;
        const char* joined;
    };
    // An article repeated at the seam is kept once, in the left part's spelling. "to" is no
    // article, so it stays doubled. Dropping the article also closes up the spaces in the rest, as
    // in "an apple pie"; otherwise inner spacing is left as it was.
    const Case cases[] = {
        { "I saw a", "A cat", "I saw a cat" },
        { "went to the", "The park", "went to the park" },
        { "go to", "to the", "go to to the" },
        { "", " hi ", "hi" },
        { " done ", "", "done" },
        { "the", "the", "the" },
        { "an", "An  apple  pie", "an apple pie" },
        { "keep", "inner  spacing", "keep inner  spacing" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinAccumulatorTranscriptParts(c.left, c.right), c.joined) << c.left << " | " << c.right;
}
