/*
 * Checks how transcript segments are joined into passages. Each row gives a list of timed segments
 * and the exact passages expected, covering the two things that start a new passage: a finished
 * sentence and a length limit of 100 characters. A single table-driven test runs the rows, and the
 * texts are compared with their spaces, since joining must not alter them.
 */
#include "CaptureCore/Session/Output.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

// Builds long text from a piece of several bytes, which the std::string fill constructor cannot do
// as it repeats a single char. A count of zero gives an empty string.
std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// One row of the table. A joined passage is expected to keep the start of its first segment and
// the largest end among its segments, as in 0 to 5 joined with 4 to 3, which gives 0 to 5.
struct PassageCase {
    const char* name;
    std::vector<Speech> input;
    std::vector<Speech> expected;
};

} // namespace

TEST(OutputTest, PassagesGroupSegmentsUntilASentenceEnds)
{
    // A thumbs-up with a skin tone is one character of eight bytes.
    const std::string thumbs = "\U0001F44D\U0001F3FD";
    // A dot directly after a digit is held open only when the next segment begins with a digit, so
    // 3. and 5 become 3.5, but a space or a closing mark on either side splits them. The limit
    // counts trimmed characters: 60 + 40 is exactly 100 and merges, although the outer spaces are
    // kept in the text, while 60 + 41 splits. The emoji row is 100 characters but 800 bytes, so
    // counting bytes would split it.
    const std::vector<PassageCase> cases {
        { "empty list", {}, {} },
        { "single segment unchanged", { { 1, 2, " Hello." } }, { { 1, 2, " Hello." } } },
        { "no sentence end: joined, later end kept", { { 0, 5, " Open the" }, { 4, 3, " settings" } },
            { { 0, 5, " Open the settings" } } },
        { "full stop after a word", { { 0, 1, " Hello." }, { 1, 2, " World" } },
            { { 0, 1, " Hello." }, { 1, 2, " World" } } },
        { "exclamation", { { 0, 1, "Wow!" }, { 1, 2, " next" } }, { { 0, 1, "Wow!" }, { 1, 2, " next" } } },
        { "question", { { 0, 1, "Really? " }, { 1, 2, "yes" } }, { { 0, 1, "Really? " }, { 1, 2, "yes" } } },
        { "ideographic full stop", { { 0, 1, "\u7D42\u308F\u308A\u3002" }, { 1, 2, "\u6B21" } },
            { { 0, 1, "\u7D42\u308F\u308A\u3002" }, { 1, 2, "\u6B21" } } },
        { "full-width question mark", { { 0, 1, "\u672C\u5F53\uFF1F" }, { 1, 2, "\u306F\u3044" } },
            { { 0, 1, "\u672C\u5F53\uFF1F" }, { 1, 2, "\u306F\u3044" } } },
        { "dot then closing parenthesis", { { 0, 1, " (see above.)" }, { 1, 2, " Next" } },
            { { 0, 1, " (see above.)" }, { 1, 2, " Next" } } },
        { "dot inside closing quotes", { { 0, 1, " He said \u201Cgo.\u201D" }, { 1, 2, " Then" } },
            { { 0, 1, " He said \u201Cgo.\u201D" }, { 1, 2, " Then" } } },
        { "decimal number split across segments", { { 0, 1, " It costs 3." }, { 1, 2, "5 dollars" } },
            { { 0, 2, " It costs 3.5 dollars" } } },
        { "number then dot, next starts with a space", { { 0, 1, " Step 3." }, { 1, 2, " 5 more" } },
            { { 0, 1, " Step 3." }, { 1, 2, " 5 more" } } },
        { "number then dot, next starts with a letter", { { 0, 1, " Step 3." }, { 1, 2, "Then" } },
            { { 0, 1, " Step 3." }, { 1, 2, "Then" } } },
        { "number then dot, empty next segment", { { 0, 1, " Step 3." }, { 1, 2, "" } },
            { { 0, 1, " Step 3." }, { 1, 2, "" } } },
        { "number, dot and trailing space", { { 0, 1, " Step 3. " }, { 1, 2, "5" } },
            { { 0, 1, " Step 3. " }, { 1, 2, "5" } } },
        { "number, dot and closing mark", { { 0, 1, " (3.)" }, { 1, 2, "5" } },
            { { 0, 1, " (3.)" }, { 1, 2, "5" } } },
        { "a lone dot", { { 0, 1, "." }, { 1, 2, "5" } }, { { 0, 1, "." }, { 1, 2, "5" } } },
        { "only closing marks", { { 0, 1, " \")" }, { 1, 2, " on" } }, { { 0, 2, " \") on" } } },
        { "exactly 100 characters, trimmed, merge",
            { { 0, 1, "  " + std::string(60, 'a') }, { 1, 2, std::string(40, 'b') + "  " } },
            { { 0, 2, "  " + std::string(60, 'a') + std::string(40, 'b') + "  " } } },
        { "101 characters start a new passage",
            { { 0, 1, std::string(60, 'a') }, { 1, 2, std::string(41, 'b') } },
            { { 0, 1, std::string(60, 'a') }, { 1, 2, std::string(41, 'b') } } },
        { "length counts characters, not bytes",
            { { 0, 1, repeated(thumbs, 60) }, { 1, 2, repeated(thumbs, 40) } },
            { { 0, 2, repeated(thumbs, 100) } } },
        { "passage text limit applies to the growing passage",
            { { 0, 1, std::string(50, 'a') }, { 1, 2, std::string(50, 'b') }, { 2, 3, "c" } },
            { { 0, 2, std::string(50, 'a') + std::string(50, 'b') }, { 2, 3, "c" } } },
    };
    // Uses EXPECT and not ASSERT, so one failing row does not hide the rows after it; the name
    // tells which one failed.
    for (const auto& testCase : cases)
        EXPECT_EQ(Output::passages(testCase.input), testCase.expected) << testCase.name;
}
