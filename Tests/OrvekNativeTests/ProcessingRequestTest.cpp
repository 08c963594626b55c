// The processing marker's request: its JSON form in both directions.

#include "OrvekNative/App/ProcessingRequest.h"
#include "Platform/Json/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek {
namespace {

// Copies the characters without a terminating zero, so an empty string becomes an empty vector.
// The refusal test relies on that for its last input.
std::vector<std::uint8_t> bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

TEST(ProcessingRequestTest, DecodesTheMarkerExampleAndWritesItBack)
{
    const std::string example = R"({"options":{"cleanup":true,"summary":false},"transcribed":false,)"
                                R"("stopStarted":81234.5,"localFinalizationMilliseconds":612.25})";
    ProcessingRequest request = ProcessingRequest::decode(bytes(example));
    EXPECT_EQ(request.options, (AIOptions { true, false }));
    EXPECT_FALSE(request.transcribed);
    EXPECT_EQ(request.stopStarted, 81234.5);
    EXPECT_EQ(request.localFinalizationMilliseconds, 612.25);

    // Written back: the same object (key order is not significant), no pretty printing.
    auto payload = request.payload();
    std::string written(payload.begin(), payload.end());
    EXPECT_EQ(written.find('\n'), std::string::npos);
    EXPECT_EQ(platform::parseJson(written), platform::parseJson(example));
    // Decoding the written bytes closes the circle: the request itself must survive, not just its
    // JSON object.
    EXPECT_EQ(ProcessingRequest::decode(payload), request);
}

TEST(ProcessingRequestTest, OptionalAndIgnoredKeys)
{
    // "stopStarted" missing or null is absent; absent is not written; unknown keys are ignored;
    // a missing "summary" takes "cleanup".
    for (const char* stop : { "", R"("stopStarted":null,)" }) {
        // The inserted text brings its own trailing comma, so both the empty and the null variant
        // give valid JSON.
        ProcessingRequest request = ProcessingRequest::decode(bytes(std::string(R"({"options":{"cleanup":true},"transcribed":true,)")
            + stop + R"("localFinalizationMilliseconds":0,"extra":[1,2]})"));
        EXPECT_EQ(request.options, (AIOptions { true, true }));
        EXPECT_TRUE(request.transcribed);
        EXPECT_FALSE(request.stopStarted);
        // Zero is a legal duration here and is not taken for a missing value.
        EXPECT_EQ(request.localFinalizationMilliseconds, 0);
        EXPECT_FALSE(toJSON(request).contains("stopStarted"));
        EXPECT_EQ(toJSON(request).at("options"), (platform::Json { { "cleanup", true }, { "summary", true } }));
    }
}

TEST(ProcessingRequestTest, RefusesRequestsWithoutTheirRequiredKeys)
{
    // The first three entries each lack one required key. The fourth has "summary" without
    // "cleanup", so the fallback works in one direction only. Then come wrong types: a null
    // "stopStarted" is accepted elsewhere, but a string is not. The last three are a non-object,
    // cut-off JSON and empty input.
    const std::vector<std::string> refused {
        R"({"transcribed":true,"localFinalizationMilliseconds":1})",
        R"({"options":{"cleanup":true},"localFinalizationMilliseconds":1})",
        R"({"options":{"cleanup":true},"transcribed":true})",
        R"({"options":{"summary":true},"transcribed":true,"localFinalizationMilliseconds":1})",
        R"({"options":{"cleanup":true},"transcribed":"yes","localFinalizationMilliseconds":1})",
        R"({"options":{"cleanup":true},"transcribed":true,"stopStarted":"soon","localFinalizationMilliseconds":1})",
        R"([1,2,3])",
        R"({"options":)",
        "",
    };
    for (const auto& text : refused) {
        // Syntax errors and missing or mistyped keys must surface as the same exception type, so
        // one handler is enough for a caller.
        EXPECT_THROW(static_cast<void>(ProcessingRequest::decode(bytes(text))), platform::JsonError) << text;
    }
}

} // namespace
} // namespace orvek
