/*
 * Tests how an AI reply is mapped back onto the words of a transcript and which replies are
 * refused. A reply has one of two forms: passages with their own times and text, or indexes of the
 * words that end passages, with indexes to omit and replacements for single words. One table sends
 * both forms through AIProcessing::organize, and a row holds either the exact passages expected or
 * none for a refusal. Two smaller tests cover the limit on ends and the splitting of text into
 * digit runs.
 */
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/AI/AIProcessingError.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Setting passages, even to an empty list, is what makes this the passage form; the fields of the
// edit form stay untouched.
AIOutput passageForm(std::vector<Speech> passages)
{
    AIOutput output;
    output.passages = std::move(passages);
    return output;
}

// Indexes count source words from 0 and an end is inclusive: for five words, ends { 1, 4 } mean
// words 0 to 1 and 2 to 4. No edits differs from an empty list of edits, because only with a list
// are full stops added to passages. A missing omitted list is refused.
AIOutput editForm(std::vector<std::int64_t> ends, std::optional<std::vector<std::int64_t>> omitted,
    std::optional<std::vector<AITextEdit>> edits = std::nullopt)
{
    AIOutput output;
    output.ends = std::move(ends);
    output.omitted = std::move(omitted);
    output.edits = std::move(edits);
    return output;
}

// Words at one-second steps: word i runs from i to i + 1.
std::vector<Speech> words(std::vector<std::string> texts)
{
    std::vector<Speech> result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        result.push_back({ double(i), double(i + 1), texts[i] });
    }
    return result;
}

TEST(AIProcessingOrganizeTest, MappingTable)
{
    // Only " um," is a filler here, so a passage reply may skip word 1 but not word 0, and it must
    // keep the number 42.
    const auto source = words({ " Hello", " um,", " world", " 42", " times." });
    // Adjacent digit runs stay separate numbers: "1234" is refused although it has the same digits
    // in the same order.
    const auto twoRuns = words({ " 12", " 34" });
    // With the 100-character word below, this probes the length limits. Ten characters may grow to
    // 64, far beyond double, while 100 may grow to 200 and shrink to 33, which is 100 / 3 rounded
    // down.
    const auto span10 = words({ "abcdefghij" });
    const auto span100 = words({ std::string(100, 'a') });
    const auto korean = words({ " 어", " 좋아요" });
    using Result = std::optional<std::vector<Speech>>; // none: rejected
    struct Row {
        const char* name;
        std::vector<Speech> source;
        AIOutput output;
        // An empty list is not a refusal: it is the accepted result when nothing but fillers was
        // said.
        Result result;
    };
    // Words start and end on whole seconds, so a passage starting at 0.0001 or ending at 4.5
    // matches no word and is refused. In edit form the times come from the words that are not
    // omitted: ends { 1, 4 } without word 1 give 0 to 1 and 2 to 5. Ends must rise strictly and
    // finish on the last word, index 4 of five. The added full stop replaces a final comma but
    // leaves a passage ending in "…" or "？" as it is. In edit form "어" may be deleted by a blank
    // edit but not omitted, though a passage reply may skip it.
    const Row rows[] = {
        // Passage form.
        { "two passages around a skipped filler", source,
            passageForm({ { 0, 1, "Hello" }, { 2, 5, "world 42 times." } }),
            std::vector<Speech> { { 0, 1, "Hello" }, { 2, 5, "world 42 times." } } },
        { "start off by a fraction", source, passageForm({ { 0.0001, 5, "Hello um world 42 times." } }), std::nullopt },
        { "skipped word is not a filler", source, passageForm({ { 2, 5, "world 42 times." } }), std::nullopt },
        { "trailing words must be fillers", source, passageForm({ { 0, 4, "Hello um world 42" } }), std::nullopt },
        { "blank text", source, passageForm({ { 0, 5, "  " } }), std::nullopt },
        { "end between running maxima", source, passageForm({ { 0, 4.5, "Hello um world 42 times." } }),
            std::nullopt },
        { "end only reached by the next passage", source,
            passageForm({ { 0, 3, "Hello um world" }, { 2, 5, "world 42 times." } }), std::nullopt },
        { "digit run dropped", source, passageForm({ { 0, 5, "Hello world forty-two times." } }), std::nullopt },
        { "digit runs joined", twoRuns, passageForm({ { 0, 2, "1234" } }), std::nullopt },
        { "digit run split", words({ " 1234" }), passageForm({ { 0, 1, "12 34" } }), std::nullopt },
        { "digit run added", words({ " one" }), passageForm({ { 0, 1, "1" } }), std::nullopt },
        { "10 characters grow to 64", span10, passageForm({ { 0, 1, std::string(64, 'x') } }),
            std::vector<Speech> { { 0, 1, std::string(64, 'x') } } },
        { "10 characters grow to 65", span10, passageForm({ { 0, 1, std::string(65, 'x') } }), std::nullopt },
        { "100 characters to 200", span100, passageForm({ { 0, 1, std::string(200, 'x') } }),
            std::vector<Speech> { { 0, 1, std::string(200, 'x') } } },
        { "100 characters to 201", span100, passageForm({ { 0, 1, std::string(201, 'x') } }), std::nullopt },
        { "100 characters to 33", span100, passageForm({ { 0, 1, std::string(33, 'x') } }),
            std::vector<Speech> { { 0, 1, std::string(33, 'x') } } },
        { "100 characters to 32", span100, passageForm({ { 0, 1, std::string(32, 'x') } }), std::nullopt },
        { "empty list of fillers", words({ " Um.", "UH" }), passageForm({}), std::vector<Speech> {} },
        { "empty list with speech", source, passageForm({}), std::nullopt },
        { "Korean filler skipped", korean, passageForm({ { 1, 2, "좋아요" } }), std::vector<Speech> { { 1, 2, "좋아요" } } },
        { "513 passages", source, passageForm(std::vector<Speech>(513, Speech { 0, 1, "Hello" })), std::nullopt },

        // Edit form.
        { "edits end passages with a full stop", source,
            editForm({ 1, 4 }, std::vector<std::int64_t> { 1 }, std::vector<AITextEdit> {}),
            std::vector<Speech> { { 0, 1, "Hello." }, { 2, 5, "world 42 times." } } },
        { "without edits nothing is added", source, editForm({ 1, 4 }, std::vector<std::int64_t> { 1 }),
            std::vector<Speech> { { 0, 1, "Hello" }, { 2, 5, "world 42 times." } } },
        { "comma becomes a full stop", words({ " Yes,", " no" }),
            editForm({ 0, 1 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> {}),
            std::vector<Speech> { { 0, 1, "Yes." }, { 1, 2, "no." } } },
        { "ellipsis and fullwidth question mark stay", words({ " Well…", " 뭐？" }),
            editForm({ 0, 1 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> {}),
            std::vector<Speech> { { 0, 1, "Well…" }, { 1, 2, "뭐？" } } },
        { "edit keeps the source's spaces", words({ " helo", " there" }),
            editForm({ 1 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> { { 0, "hello" } }),
            std::vector<Speech> { { 0, 2, "hello there." } } },
        { "blank edit deletes 어", korean,
            editForm({ 1 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> { { 0, " " } }),
            // A deleted word still counts for the passage's times; only omitted words do not.
            std::vector<Speech> { { 0, 2, "좋아요." } } },
        { "omitting 어 is refused", korean, editForm({ 1 }, std::vector<std::int64_t> { 0 }), std::nullopt },
        { "omitting a word", source, editForm({ 4 }, std::vector<std::int64_t> { 0 }), std::nullopt },
        { "all omitted yields nothing", words({ " um" }), editForm({ 0 }, std::vector<std::int64_t> { 0 }),
            std::vector<Speech> {} },
        { "missing omitted", source, editForm({ 4 }, std::nullopt), std::nullopt },
        { "last end short", source, editForm({ 3 }, std::vector<std::int64_t> {}), std::nullopt },
        { "end out of range", source, editForm({ 5 }, std::vector<std::int64_t> {}), std::nullopt },
        { "repeated end", source, editForm({ 1, 1, 4 }, std::vector<std::int64_t> {}), std::nullopt },
        { "decreasing ends", source, editForm({ 2, 1, 4 }, std::vector<std::int64_t> {}), std::nullopt },
        { "edit on omitted word", source,
            editForm({ 4 }, std::vector<std::int64_t> { 1 }, std::vector<AITextEdit> { { 1, "x" } }), std::nullopt },
        { "two edits with one id", source,
            editForm({ 4 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> { { 0, "Hi" }, { 0, "Ho" } }),
            std::nullopt },
        { "more edits than words", words({ " a" }),
            editForm({ 0 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> { { 0, "b" }, { 0, "c" } }),
            std::nullopt },
        { "edit changes a number", source,
            editForm({ 4 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> { { 3, " 43" } }), std::nullopt },
        { "blank edit of a real word", source,
            editForm({ 4 }, std::vector<std::int64_t> {}, std::vector<AITextEdit> { { 0, "" } }), std::nullopt },
        { "no source words", {}, editForm({ 0 }, std::vector<std::int64_t> {}), std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.result) {
            EXPECT_EQ(AIProcessing::organize(row.output, row.source), *row.result);
        } else {
            // Caught by hand rather than with EXPECT_THROW, so that the error's case can be
            // checked and a wrongly accepted reply reports how many passages it gave.
            try {
                auto mapped = AIProcessing::organize(row.output, row.source);
                ADD_FAILURE() << "accepted, " << mapped.size() << " passages";
            } catch (const AIProcessingError& error) {
                EXPECT_EQ(error.errorCase(), AIProcessingError::Case::invalidResponse);
            }
        }
    }
}

TEST(AIProcessingOrganizeTest, EditFormAcceptsAtMost512Ends)
{
    // One word more than the limit on ends, so that 513 valid ends are possible.
    std::vector<std::string> texts(513, " a");
    std::vector<std::int64_t> ends512;
    // Starts at 1, so the first passage takes words 0 and 1 and the other 511 take one word each:
    // 512 passages from 513 words.
    for (std::int64_t i = 1; i < 513; ++i) {
        ends512.push_back(i);
    }
    EXPECT_EQ(AIProcessing::organize(editForm(ends512, std::vector<std::int64_t> {}), words(texts)).size(), 512u);
    std::vector<std::int64_t> ends513 = ends512;
    // An end at 0 splits the first passage in two. The list still rises strictly and finishes on
    // word 512, so its length is the only reason for the refusal.
    ends513.insert(ends513.begin(), 0);
    EXPECT_THROW((void)AIProcessing::organize(editForm(ends513, std::vector<std::int64_t> {}), words(texts)),
        AIProcessingError);
}

TEST(AIProcessingOrganizeTest, NumbersAreDecimalDigitRuns)
{
    // Digits of other scripts form runs too and keep their own characters, and a full stop
    // separates runs, so 5.6 gives "5" and "6".
    EXPECT_EQ(AIProcessing::numbers("a1b22 ٣٤ 5.6"), (std::vector<std::string> { "1", "22", "٣٤", "5", "6" }));
    // "½" and "Ⅻ" have numeric values but are not decimal digits, so they form no run.
    EXPECT_EQ(AIProcessing::numbers("½ Ⅻ none"), std::vector<std::string> {});
}

} // namespace
} // namespace orvek
