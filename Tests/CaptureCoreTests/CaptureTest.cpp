/*
 * Checks the JSON form of a capture and its gesture highlight, in both directions. Decoding starts
 * from one small valid document; the failure test changes a single key of it per case and expects
 * a given kind of error at a given path. Writing is compared with exact text, so key order and the
 * way points are laid out are fixed here too.
 */
#include "CaptureCore/Session/Capture.h"

#include "ExpectJsonError.h"
#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::decodeJson;
using orvek::platform::parseJson;
using orvek::platform::writeJson;

namespace {

// Covers both forms of absence: endTime and highlight are null, while numberedStrokeCount,
// repeatedAt and aiSelected are left out. The display number is the largest that fits 32 unsigned
// bits, and the id is in lower case so that the change to upper case can be seen.
const char* minimalCapture
    = R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","time":3.5,"filename":"capture-1.jpg",)"
      R"("kind":"gesture","displayID":4294967295,"strokes":[[{"x":0.5,"y":0.25,"time":3}]],)"
      R"("endTime":null,"highlight":null,"unknown":"ignored"})";

} // namespace

TEST(CaptureTest, NewCaptureDrawsAnIdAndLeavesDetailsAbsent)
{
    Capture a(1, 2.5, "a.jpg", CaptureKind::drawing, 7, {});
    Capture b(1, std::nullopt, "a.jpg", CaptureKind::drawing, 7, {});
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.id, orvek::platform::UUID());
    // Tests whether the optionals hold anything, not what they hold: an aiSelected set to false
    // would fail here as well.
    EXPECT_FALSE(a.numberedStrokeCount || a.highlight || a.repeatedAt || a.aiSelected);
}

TEST(CaptureTest, DecodesOptionalKeysMissingOrNullAndIdInEitherCase)
{
    Capture capture = decodeJson<Capture>(parseJson(minimalCapture));
    EXPECT_EQ(capture.id.uuidString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(capture.kind, CaptureKind::gesture);
    EXPECT_EQ(capture.displayID, 4294967295u);
    EXPECT_EQ(capture.strokes, (std::vector<std::vector<Point>> { { { 0.5, 0.25, 3 } } }));
    EXPECT_FALSE(capture.endTime || capture.numberedStrokeCount || capture.highlight || capture.repeatedAt
        || capture.aiSelected);
    // Absent optionals are not written; the id is written in upper case.
    EXPECT_EQ(writeJson(toJSON(capture)),
        R"({"displayID":4294967295,"filename":"capture-1.jpg","id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",)"
        R"("kind":"gesture","strokes":[[{"time":3,"x":0.5,"y":0.25}]],"time":3.5})");
}

TEST(CaptureTest, DecodingFailures)
{
    struct Case {
        const char* key;
        Json value; // null erases the key
        JsonError::Kind kind;
        const char* path;
    };
    // An unusable string is dataCorrupted, a missing key is keyNotFound, and a value of the wrong
    // type or a number that does not fit is typeMismatch. 4294967296 is one more than the display
    // field can hold. Paths lead to the exact element, as in strokes[0][0].time.
    const Case cases[] {
        { "kind", "Manual", JsonError::Kind::dataCorrupted, "kind" },
        { "kind", "screenshot", JsonError::Kind::dataCorrupted, "kind" },
        { "kind", nullptr, JsonError::Kind::keyNotFound, "kind" },
        { "id", "not-a-uuid", JsonError::Kind::dataCorrupted, "id" },
        { "displayID", -1, JsonError::Kind::typeMismatch, "displayID" },
        { "displayID", 4294967296, JsonError::Kind::typeMismatch, "displayID" },
        { "strokes", Json::array({ Json::array({ Json::object({ { "x", 1 }, { "y", 1 } }) }) }),
            JsonError::Kind::keyNotFound, "strokes[0][0].time" },
        { "numberedStrokeCount", 1.5, JsonError::Kind::typeMismatch, "numberedStrokeCount" },
        { "aiSelected", 1, JsonError::Kind::typeMismatch, "aiSelected" },
        { "highlight", Json::object({ { "kind", "line" } }), JsonError::Kind::keyNotFound,
            "highlight.bounds" },
    };
    for (const auto& testCase : cases) {
        // Parsed anew for each case, so that a change made for one does not carry over to the
        // next.
        Json json = parseJson(minimalCapture);
        if (testCase.value.is_null())
            json.erase(testCase.key);
        else
            json[testCase.key] = testCase.value;
        orvek::testing::expectJsonError(
            [&] { return decodeJson<Capture>(json); }, testCase.kind, testCase.path, json.dump());
    }
}

TEST(GestureHighlightTest, CodedFormUsesNestedArrays)
{
    GestureHighlight line { GestureHighlight::Kind::line, { { 0.1, 0.2 }, { 0.5, 0.25 } }, { 0.1, 0.3 },
        { 0.6, 0.3 } };
    // Each point is written as an [x, y] pair, unlike the points of strokes, which are objects
    // with named keys. Bounds are therefore a pair of pairs.
    const char* golden
        = R"({"bounds":[[0.1,0.2],[0.5,0.25]],"end":[0.6,0.3],"kind":"line","start":[0.1,0.3]})";
    EXPECT_EQ(writeJson(toJSON(line)), golden);
    EXPECT_EQ(decodeJson<GestureHighlight>(parseJson(golden)), line);

    for (auto kind :
        { GestureHighlight::Kind::line, GestureHighlight::Kind::ellipse, GestureHighlight::Kind::rectangle })
        EXPECT_EQ(fromString<GestureHighlight::Kind>(toString(kind)), kind);

    struct Case {
        const char* json;
        JsonError::Kind kind;
        const char* path;
    };
    // An array that is too short gives valueNotFound at the array itself: one corner fails at
    // bounds, and a corner with one number at bounds[1]. An element of the wrong type is named by
    // its own index, as in start[1].
    const Case cases[] {
        { R"({"kind":"circle","bounds":[[0,0],[1,1]],"start":[0,0],"end":[0,0]})",
            JsonError::Kind::dataCorrupted, "kind" },
        { R"({"kind":"ellipse","bounds":[[0,0],[1,1]],"start":[0,0]})", JsonError::Kind::keyNotFound, "end" },
        { R"({"kind":"ellipse","bounds":[[0,0]],"start":[0,0],"end":[0,0]})", JsonError::Kind::valueNotFound,
            "bounds" },
        { R"({"kind":"ellipse","bounds":[[0,0],[1]],"start":[0,0],"end":[0,0]})",
            JsonError::Kind::valueNotFound, "bounds[1]" },
        { R"({"kind":"ellipse","bounds":{"x":0},"start":[0,0],"end":[0,0]})", JsonError::Kind::typeMismatch,
            "bounds" },
        { R"({"kind":"ellipse","bounds":[[0,0],[1,1]],"start":[0,"a"],"end":[0,0]})",
            JsonError::Kind::typeMismatch, "start[1]" },
    };
    for (const auto& testCase : cases) {
        orvek::testing::expectJsonError(
            [&] { return decodeJson<GestureHighlight>(parseJson(testCase.json)); }, testCase.kind,
            testCase.path, testCase.json);
    }
}
