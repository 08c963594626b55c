/*
 * Pins the digest that AIProcessing computes over a list of speech segments. Fixed hex values
 * catch a change of encoding that comparing two calls would miss. Further tests alter one field at
 * a time, then feed NaN and infinite times, which must still give a 64-character digest.
 */
#include "CaptureCore/AI/AIProcessing.h"

#include "Platform/Crypto/Sha256.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvek;

TEST(AIProcessingTest, DigestGoldens)
{
    EXPECT_EQ(AIProcessing::digest({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    EXPECT_EQ(AIProcessing::digest({ { 0, 1.5, " Hello" } }),
        "51843171498134a70429b29f582ce9cf2dc293ec96c861b800ff314d4824e723");
}

TEST(AIProcessingTest, DigestFollowsEveryFieldOfEverySegment)
{
    const std::vector<Speech> base { { 0, 1.5, " Hello" }, { 1.5, 3, " world" } };
    const std::string digest = AIProcessing::digest(base);
    EXPECT_EQ(AIProcessing::digest(base), digest);

    // Four copies, each differing from the base in its second segment alone, so a digest that
    // stopped after the first segment would fail.
    std::vector<std::vector<Speech>> changed(4, base);
    changed[0][1].text = " World";
    changed[1][1].start = 1.25;
    changed[2][1].end = 3.5;
    changed[3].pop_back();
    for (const auto& speech : changed)
        EXPECT_NE(AIProcessing::digest(speech), digest);
}

TEST(AIProcessingTest, UnencodableSpeechNeverMatchesTheDigestOfNoBytes)
{
    // The digest of zero bytes: what a result computed from unencodable speech would otherwise carry.
    const std::string ofNothing = orvek::platform::sha256Hex(std::string_view {});
    ASSERT_EQ(ofNothing, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const auto& speech : std::vector<std::vector<Speech>> {
             { { nan, 1, " a" } }, { { 0, infinity, " a" } }, { { 0, 1, " a" }, { -infinity, 2, " b" } } }) {
        std::string digest = AIProcessing::digest(speech);
        EXPECT_EQ(digest.size(), 64u);
        EXPECT_NE(digest, ofNothing);
        EXPECT_NE(digest, AIProcessing::digest({}));
        // In the third case this is the valid first segment by itself, so quietly dropping the
        // infinite one would be caught.
        EXPECT_NE(digest, AIProcessing::digest({ { 0, 1, " a" } }));
    }
}
