/*
 * Checks how samples, noise filters and keyframe intervals turn into JSON and back. The writing
 * tests compare exact text, so key order, number form and escaping are all fixed by them. The
 * reading tests spoil one field of a valid object at a time, so that the error kind separates a
 * missing key from a value of the wrong type.
 */
#include "CaptureCore/Frames/FrameSample.h"

#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(FrameSampleTest, NoiseFilterFormAndEquality)
{
    const KeyframeNoiseFilter filter { 3024, 74, 2.0 };
    EXPECT_EQ(
        platform::writeJson(toJSON(filter)), R"({"pixelScale":2,"topRightHeight":74,"topRightWidth":3024})");
    EXPECT_EQ(platform::decodeJson<KeyframeNoiseFilter>(toJSON(filter)), filter);
    // Equality has no tolerance: even a scale off by 0.0000001 makes another filter.
    EXPECT_NE(filter, (KeyframeNoiseFilter { 3024, 74, 2.0000001 }));
    EXPECT_NE(filter, (KeyframeNoiseFilter { 3024, 73, 2.0 }));
    EXPECT_THROW_CASE(platform::decodeJson<KeyframeNoiseFilter>(
                          platform::parseJson(R"({"topRightWidth":1,"topRightHeight":2})")),
        platform::JsonError, kind, platform::JsonError::Kind::keyNotFound);
}

TEST(FrameSampleTest, LineFormIsCompactSortedAndEscapesSlashes)
{
    FrameSample sample(1.5, "frames/000001.jpg", 2, false, 1440, 900, std::nullopt,
        KeyframeNoiseFilter { 1440, 48, 2 }, true);
    // Keys come in alphabetical order, a whole double such as 2.0 is written as 2, and the absent
    // cluster leaves its keys out instead of writing null.
    EXPECT_EQ(platform::writeJson(toJSON(sample)),
        R"({"candidate":false,"displayID":2,"file":"frames\/000001.jpg","height":900,)"
        R"("keyframeNoiseFilter":{"pixelScale":2,"topRightHeight":48,"topRightWidth":1440},)"
        R"("repeatsPrevious":true,"time":1.5,"width":1440})");
    // Only the cluster number 7 is passed; the constructor adds version 14 itself.
    FrameSample clustered(0, "frames/000000.jpg", 1, false, 1, 1, 7);
    EXPECT_EQ(platform::writeJson(toJSON(clustered)),
        R"({"candidate":false,"clusterID":7,"clusterVersion":14,"displayID":1,"file":"frames\/000000.jpg",)"
        R"("height":1,"time":0,"width":1})");
}

TEST(FrameSampleTest, SamplesRoundTripAndReadersIgnoreExtraKeys)
{
    // This display number is above 2147483647, so it would not survive a signed 32-bit integer.
    FrameSample sample(3.25, "frames/000003.jpg", 4'000'000'000u, true, 3024, 1964, 9,
        KeyframeNoiseFilter { 3024, 74, 2 }, false);
    EXPECT_EQ(platform::decodeJson<FrameSample>(toJSON(sample)), sample);
    KeyframeInterval interval { sample, 8.5, 4 };
    EXPECT_EQ(platform::decodeJson<KeyframeInterval>(toJSON(interval)), interval);

    // The first two keys are not part of a sample and must be ignored.
    auto json = platform::parseJson(
        R"({"appName":"Safari","windowTitle":"a\/b","time":1,"file":"frames/000001.jpg","displayID":1,)"
        R"("candidate":false,"width":2,"height":3})");
    auto read = platform::decodeJson<FrameSample>(json);
    EXPECT_EQ(read, FrameSample(1, "frames/000001.jpg", 1, false, 2, 3));
    EXPECT_EQ(read.keyframeNoiseFilter, std::nullopt);
}

TEST(FrameSampleTest, RequiredKeysAndTypesAreEnforced)
{
    const auto valid = toJSON(FrameSample(1, "frames/000001.jpg", 1, false, 1440, 900, std::nullopt,
        KeyframeNoiseFilter { 1440, 48, 2.0 }, false));
    for (const char* key : { "time", "file", "displayID", "candidate", "width", "height" }) {
        auto json = valid;
        json.erase(key);
        SCOPED_TRACE(::testing::Message() << key);
        EXPECT_THROW_CASE(platform::decodeJson<FrameSample>(json), platform::JsonError, kind,
            platform::JsonError::Kind::keyNotFound);
    }
    struct Case {
        const char* key;
        platform::Json value;
    };
    // 4294967296 is one more than an unsigned 32-bit integer holds. It must be refused, not
    // wrapped to 0, just as 1.5 must not be cut to 1 nor 0 read as false.
    for (const Case& c : { Case { "time", "1" }, Case { "displayID", -1 }, Case { "displayID", 4294967296 },
             Case { "candidate", 0 }, Case { "width", 1.5 }, Case { "file", 7 } }) {
        auto json = valid;
        json[c.key] = c.value;
        SCOPED_TRACE(::testing::Message() << c.key << " = " << c.value.dump());
        EXPECT_THROW_CASE(platform::decodeJson<FrameSample>(json), platform::JsonError, kind,
            platform::JsonError::Kind::typeMismatch);
    }
    auto partialFilter = valid;
    // The filter may be absent as a whole, but once present it must be complete.
    partialFilter["keyframeNoiseFilter"].erase("pixelScale");
    EXPECT_THROW_CASE(platform::decodeJson<FrameSample>(partialFilter), platform::JsonError, kind,
        platform::JsonError::Kind::keyNotFound);
}
