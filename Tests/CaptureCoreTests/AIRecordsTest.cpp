/*
 * Fixes the JSON form of the records exchanged with the AI stages and kept as their result:
 * options, requests, replies and results. Golden strings pin the written text, and decoding it
 * again shows that the two directions agree. Tables of damaged input pin the kind of JsonError
 * and, in many cases, the path it reports. The remaining tests cover stage names and status texts,
 * the result built for a failed run, and comparison of processing errors.
 */
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/AI/AIProcessingError.h"
#include "CaptureCore/AI/AIRequest.h"
#include "CaptureCore/AI/AIResult.h"
#include "ExpectJsonError.h"
#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::Date;
using orvek::platform::decodeJson;
using orvek::platform::encodeJson;
using orvek::platform::parseJson;
using orvek::platform::writeJson;

namespace {

// Runs parser and decoder in one call, so an exception from either reaches the expectation around
// it.
template <typename T> T decode(const char* text)
{
    return decodeJson<T>(parseJson(text));
}

} // namespace

TEST(AIOptionsTest, DecodesSummaryFromCleanupWhenAbsent)
{
    struct Case {
        const char* json;
        AIOptions expected;
    };
    // A missing or null summary takes the value of cleanup, while an explicit one wins: cleanup
    // true with summary false stays { true, false }. The unknown key "extra" is ignored.
    const Case cases[] {
        { R"({"cleanup":true})", { true, true } },
        { R"({"cleanup":false})", { false, false } },
        { R"({"cleanup":false,"summary":null})", { false, false } },
        { R"({"cleanup":true,"summary":false})", { true, false } },
        { R"({"cleanup":false,"summary":true,"extra":1})", { false, true } },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(decode<AIOptions>(testCase.json), testCase.expected) << testCase.json;

    // The fallback runs one way: summary does not stand in for a missing cleanup.
    EXPECT_THROW_CASE(
        decode<AIOptions>(R"({"summary":true})"), JsonError, kind, JsonError::Kind::keyNotFound);
    // The number 1 is not accepted as a boolean.
    EXPECT_THROW_CASE(decode<AIOptions>(R"({"cleanup":1})"), JsonError, kind, JsonError::Kind::typeMismatch);
    // Both fields are written out, so reading this text back does not depend on the fallback.
    EXPECT_EQ(writeJson(toJSON(AIOptions { true, false })), R"({"cleanup":true,"summary":false})");
    // A default-constructed value has both stages off, whereas defaultSettings() turns both on.
    EXPECT_EQ(AIOptions(), (AIOptions { false, false }));
    EXPECT_EQ(AIOptions::defaultSettings(), (AIOptions { true, true }));
    EXPECT_FALSE(AIOptions().enabled());
    // One stage is enough to count as enabled, even when cleanup is the one that is off.
    EXPECT_TRUE((AIOptions { false, true }).enabled());
}

TEST(AIStageTest, WordsAndStatusTexts)
{
    EXPECT_EQ(status(AIStage::organize), "Cleaning up your transcript\u2026");
    EXPECT_EQ(status(AIStage::summarize), "Writing a title and summary\u2026");
    // These two stages have no text to show, and status() reports that as an empty string.
    EXPECT_EQ(status(AIStage::locate), "");
    EXPECT_EQ(status(AIStage::verify), "");
    for (AIStage stage : { AIStage::organize, AIStage::summarize, AIStage::locate, AIStage::verify })
        EXPECT_EQ(fromString<AIStage>(toString(stage)), stage);
    // Matching is case-sensitive, and an unknown word gives nullopt instead of an exception.
    EXPECT_EQ(fromString<AIStage>("Organize"), std::nullopt);
}

TEST(AIRequestTest, SummaryRequestGolden)
{
    AIInput input;
    input.passages
        = std::vector<AIPassage> { { 0, 0, 2.5, " Open the menu." }, { 1, 2.5, 4, " Save/close" } };
    AIRequest request(AIStage::summarize, input);
    // The golden text relies on four writer rules: keys come out in alphabetical order, a slash is
    // escaped as \/, a whole number such as 4.0 is written as 4, and the unset source is left out
    // instead of appearing as null.
    const char* golden
        = R"({"input":{"passages":[{"end":2.5,"id":0,"start":0,"text":" Open the menu."},)"
          R"({"end":4,"id":1,"start":2.5,"text":" Save\/close"}]},"stage":"summarize","version":2})";
    EXPECT_EQ(writeJson(toJSON(request)), golden);

    AIRequest decoded = decode<AIRequest>(golden);
    // The version was not passed to the constructor above, so this 2 is its default.
    EXPECT_EQ(decoded.version, 2);
    EXPECT_EQ(decoded.stage, AIStage::summarize);
    EXPECT_FALSE(decoded.input.source.has_value());
    EXPECT_EQ(decoded.input.passages, input.passages);
    // speech() keeps start, end and text and leaves the passage id behind.
    EXPECT_EQ(decoded.input.passages->at(1).speech(), (Speech { 2.5, 4, " Save/close" }));

    AIInput source;
    source.source = std::vector<std::string> { " one", " two" };
    // An explicit third argument replaces the default version, and the unset passages are omitted
    // just as source was above.
    EXPECT_EQ(writeJson(toJSON(AIRequest(AIStage::organize, source, 1))),
        R"({"input":{"source":[" one"," two"]},"stage":"organize","version":1})");
    EXPECT_THROW_CASE(decode<AIRequest>(R"({"version":2,"stage":"summarize"})"), JsonError, kind,
        JsonError::Kind::keyNotFound);
}

TEST(AIReplyTest, DecodingCases)
{
    // A bare key and value without outer braces, to be spliced into the replies below; each user
    // supplies the comma before it and the closing brace after it. It has no providerAttempts, so
    // that field is tested as absent.
    const std::string metrics
        = R"("metrics":{"model":"m","milliseconds":12.5,"inputTokens":10,"outputTokens":20,"thinkingTokens":0})";
    {
        auto reply
            = decode<AIReply>((R"({"version":1,"stage":"organize","output":{},)" + metrics + "}").c_str());
        EXPECT_EQ(reply.version, 1);
        EXPECT_EQ(reply.stage, AIStage::organize);
        // An empty output object is a valid reply, because each of its fields is optional; the
        // output key itself is required, as the failure table shows.
        EXPECT_FALSE(reply.output.passages || reply.output.ends || reply.output.omitted || reply.output.edits
            || reply.output.nugget);
        EXPECT_EQ(reply.metrics.model, "m");
        EXPECT_EQ(reply.metrics.milliseconds, 12.5);
        EXPECT_EQ(reply.metrics.outputTokens, 20);
        EXPECT_FALSE(reply.metrics.providerAttempts.has_value());
    }
    {
        // Every output field, an unknown key in the reply and in the output, and providerAttempts.
        auto reply = decode<AIReply>(R"({"version":1,"stage":"summarize","extra":true,
            "output":{"passages":[{"start":0,"end":1,"text":"A"}],"ends":[3],"omitted":[1,2],
                      "edits":[{"id":4,"text":"x"}],"nugget":{"title":"T","summary":"S","points":["p"]},"more":0},
            "metrics":{"model":"m","milliseconds":1,"inputTokens":1,"outputTokens":1,"thinkingTokens":1,"providerAttempts":2}})");
        EXPECT_EQ(reply.output.passages, (std::vector<Speech> { { 0, 1, "A" } }));
        EXPECT_EQ(reply.output.ends, (std::vector<std::int64_t> { 3 }));
        EXPECT_EQ(reply.output.omitted, (std::vector<std::int64_t> { 1, 2 }));
        // Must stop the test here, since the next line reads through the optional.
        ASSERT_TRUE(reply.output.edits.has_value());
        EXPECT_EQ(reply.output.edits->at(0).id, 4);
        EXPECT_EQ(reply.output.nugget, (AINugget { "T", "S", { "p" } }));
        EXPECT_EQ(reply.metrics.providerAttempts, 2);
    }

    struct Failure {
        std::string json;
        JsonError::Kind kind;
        const char* path;
    };
    // Paths join keys with dots and give array positions from zero in brackets, so a passage
    // without its end is reported as output.passages[0].end, naming the missing key itself. A
    // missing output is keyNotFound but a null one is valueNotFound. An unknown stage word is
    // dataCorrupted, and 1.5 in an integer list is a typeMismatch.
    const Failure failures[] {
        { R"({"version":1,"stage":"organize",)" + metrics + "}", JsonError::Kind::keyNotFound, "output" },
        { R"({"version":1,"stage":"organize","output":{}})", JsonError::Kind::keyNotFound, "metrics" },
        { R"({"version":1,"stage":"organize","output":null,)" + metrics + "}", JsonError::Kind::valueNotFound,
            "output" },
        { R"({"version":1,"stage":"condense","output":{},)" + metrics + "}", JsonError::Kind::dataCorrupted,
            "stage" },
        { R"({"version":1,"stage":"organize","output":{},"metrics":{"model":"m","milliseconds":1,"inputTokens":1,"outputTokens":1}})",
            JsonError::Kind::keyNotFound, "metrics.thinkingTokens" },
        { R"({"version":1,"stage":"organize","output":{"ends":[1.5]},)" + metrics + "}",
            JsonError::Kind::typeMismatch, "output.ends[0]" },
        { R"({"version":1,"stage":"organize","output":{"passages":[{"start":0,"text":"a"}]},)" + metrics
                + "}",
            JsonError::Kind::keyNotFound, "output.passages[0].end" },
    };
    for (const auto& failure : failures) {
        orvek::testing::expectJsonError(
            [&] { return decode<AIReply>(failure.json.c_str()); }, failure.kind, failure.path, failure.json);
    }

    // Without a version argument a reply gets 1, unlike a request, which gets 2. The nullopt
    // providerAttempts is left out of the text.
    AIReply made(AIStage::summarize, AIOutput(), AIMetrics { "m", 2, 1, 1, 0, std::nullopt });
    EXPECT_EQ(made.version, 1);
    EXPECT_EQ(writeJson(toJSON(made)),
        R"({"metrics":{"inputTokens":1,"milliseconds":2,"model":"m","outputTokens":1,"thinkingTokens":0},)"
        R"("output":{},"stage":"summarize","version":1})");
}

TEST(AIResultTest, CodedFormWithoutOptionalFields)
{
    // The fractions used here (.5 and .25) are exact in binary, so the golden text can be compared
    // character by character without rounding trouble.
    AIResult result("abc", AIOptions { true, false }, std::nullopt, std::nullopt, Date { 700000000.5 });
    result.steps.push_back(AIStep { AIStage::organize, 812.25, std::nullopt, false });
    result.steps.push_back(AIStep { AIStage::summarize, 20, AIMetrics { "m", 15, 3, 4, 5, 1 }, true });
    // Set by hand to 812.25 + 20; adding steps to the vector does not update the total.
    result.totalMilliseconds = 832.25;
    result.failures = { AIStage::organize };

    // The first step has no metrics and the result has neither passages nor nugget, so those keys
    // are absent. The second step sets providerAttempts, so there it is written.
    const std::string golden
        = R"({"completedAt":700000000.5,"failures":["organize"],)"
          R"("options":{"cleanup":true,"summary":false},"sourceDigest":"abc",)"
          R"("steps":[{"roundTripMilliseconds":812.25,"stage":"organize","succeeded":false},)"
          R"({"metrics":{"inputTokens":3,"milliseconds":15,"model":"m","outputTokens":4,)"
          R"("providerAttempts":1,"thinkingTokens":5},"roundTripMilliseconds":20,)"
          R"("stage":"summarize","succeeded":true}],"totalMilliseconds":832.25})";
    EXPECT_EQ(writeJson(toJSON(result)), golden);

    AIResult decoded = decode<AIResult>(golden.c_str());
    EXPECT_FALSE(decoded.passages.has_value());
    EXPECT_FALSE(decoded.nugget.has_value());
    EXPECT_EQ(decoded.completedAt, Date { 700000000.5 });
    // Writing the decoded value again compares the remaining fields, steps and options included,
    // in one check.
    EXPECT_EQ(writeJson(toJSON(decoded)), golden);

    // Missing required keys fail; null optional keys read as absent.
    for (const char* key :
        { "sourceDigest", "options", "steps", "totalMilliseconds", "failures", "completedAt" }) {
        // Parsed afresh for each key, so that exactly one required key is missing at a time.
        Json json = parseJson(golden);
        json.erase(key);
        EXPECT_THROW_CASE(decodeJson<AIResult>(json), JsonError, kind, JsonError::Kind::keyNotFound);
    }
    Json withNulls = parseJson(golden);
    withNulls["passages"] = nullptr;
    withNulls["nugget"] = nullptr;
    EXPECT_FALSE(decodeJson<AIResult>(withNulls).passages.has_value());
    Json badFailure = parseJson(golden);
    // One unknown stage fails the whole result instead of being skipped; the path names index 1
    // because "organize" before it is valid.
    badFailure["failures"] = Json::array({ "organize", "tidy" });
    orvek::testing::expectJsonError([&] { return decodeJson<AIResult>(badFailure); },
        JsonError::Kind::dataCorrupted, "failures[1]", "an unknown stage");
}

TEST(AIResultTest, FailedListsTheStagesThatWereOn)
{
    const std::vector<Speech> source { { 0, 1.5, " Hello" } };
    struct Case {
        AIOptions options;
        std::vector<AIStage> failures;
    };
    // The failures follow from the options alone: { false, true } lists just summarize, and with
    // both stages off the list is empty.
    const Case cases[] {
        { { true, true }, { AIStage::organize, AIStage::summarize } },
        { { false, true }, { AIStage::summarize } },
        { { true, false }, { AIStage::organize } },
        { { false, false }, {} },
    };
    for (const auto& testCase : cases) {
        // The completion time is passed in, which lets the test compare it exactly. The digest
        // must match the one computed from the same source, while passages, nugget and steps stay
        // empty and the total stays 0.
        AIResult result = AIResult::failed(source, testCase.options, Date { 5 });
        EXPECT_EQ(result.failures, testCase.failures);
        EXPECT_EQ(result.sourceDigest, AIProcessing::digest(source));
        EXPECT_EQ(result.options, testCase.options);
        EXPECT_FALSE(result.passages || result.nugget);
        EXPECT_TRUE(result.steps.empty());
        EXPECT_EQ(result.totalMilliseconds, 0);
        EXPECT_EQ(result.completedAt, Date { 5 });
    }
}

TEST(AIProcessingErrorTest, ComparesByCase)
{
    using Case = AIProcessingError::Case;
    EXPECT_EQ(AIProcessingError(Case::unavailable), AIProcessingError(Case::unavailable));
    EXPECT_FALSE(AIProcessingError(Case::unavailable) == AIProcessingError(Case::inputTooLarge));
}
