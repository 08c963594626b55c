/*
 * Checks how a SessionSummary, the row shown for a session in a list, is derived from a full
 * session and how it is coded as JSON. The first test feeds sessions that differ in their title
 * sources and compares the resulting title and AI title. The second encodes a row, decodes it
 * again and then removes required keys one at a time, once for each of two ways of writing dates.
 */
#include "CaptureCore/Session/SessionSummary.h"

#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/Session/Session.h"
#include "Platform/PropertyList/PropertyList.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::Date;
using orvek::platform::UUID;

namespace {

// The leading space belongs to the transcript text; the expected title "Open the settings." shows
// that it is trimmed.
const std::vector<Speech> summarySpeech { { 0, 2, " Open the settings." } };

// The digest ties the result to the given speech. Passing the session's own speech makes a valid
// result, while passing another transcript makes one that the summary must ignore.
AIResult aiFor(const std::vector<Speech>& speech, std::optional<AINugget> nugget)
{
    return AIResult(AIProcessing::digest(speech), AIOptions::defaultSettings(), std::nullopt,
        std::move(nugget), Date { 1100 });
}

TEST(SessionSummaryTest, DerivesTheRowFromTheSession)
{
    struct Case {
        const char* name;
        std::optional<std::string> customTitle;
        // The title takes an edited nugget before the AI nugget, and aiTitle reports whichever of
        // the two applied. An edited nugget with an empty title still wins, so both become "" and
        // do not fall back to "AI".
        std::optional<AINugget> editedNugget;
        std::optional<AIResult> ai;
        std::string title;
        std::optional<std::string> aiTitle;
    };
    const std::vector<Speech> otherSpeech { { 0, 1, " Something else." } };
    for (const auto& c : std::vector<Case> {
             { "speech only", std::nullopt, std::nullopt, std::nullopt, "Open the settings.", std::nullopt },
             { "custom title", "Mine", std::nullopt, std::nullopt, "Mine", std::nullopt },
             { "valid AI title", std::nullopt, std::nullopt, aiFor(summarySpeech, AINugget { "AI", "", {} }),
                 "AI", "AI" },
             { "edited title wins, even empty", std::nullopt, AINugget { "", "", {} },
                 aiFor(summarySpeech, AINugget { "AI", "", {} }), "", "" },
             { "AI of another transcript", std::nullopt, std::nullopt,
                 aiFor(otherSpeech, AINugget { "AI", "", {} }), "Open the settings.", std::nullopt },
             { "valid AI without a nugget", std::nullopt, std::nullopt, aiFor(summarySpeech, std::nullopt),
                 "Open the settings.", std::nullopt },
         }) {
        SCOPED_TRACE(c.name);
        Session session(Date { 1000 });
        session.duration = 12.5;
        session.speech = summarySpeech;
        session.customTitle = c.customTitle;
        session.editedNugget = c.editedNugget;
        session.ai = c.ai;
        // One manual and one automatic capture: both kinds count as screenshots, hence 2.
        session.captures = { Capture(1, std::nullopt, "a.jpg", CaptureKind::manual, 1, {}),
            Capture(2, std::nullopt, "b.jpg", CaptureKind::automatic, 1, {}) };
        session.keyframeCount = 4;

        SessionSummary summary(session);
        EXPECT_EQ(summary.id, session.id);
        EXPECT_EQ(summary.createdAt, Date { 1000 });
        EXPECT_EQ(summary.duration, 12.5);
        EXPECT_EQ(summary.title, c.title);
        EXPECT_EQ(summary.customTitle, c.customTitle);
        EXPECT_EQ(summary.aiTitle, c.aiTitle);
        EXPECT_EQ(summary.screenshotCount, 2);
        EXPECT_EQ(summary.keyframeCount, 4);
    }
}

TEST(SessionSummaryTest, CodedFormLeavesOutAbsentTitles)
{
    for (const DateCoding* dates :
        { &DateCoding::secondsSinceReferenceDate(), &DateCoding::propertyListDates() }) {
        SessionSummary summary;
        summary.id = *UUID::fromString("00000000-0000-4000-8000-000000000001");
        // The half second is exact in binary, so the decoded date can be compared for equality.
        summary.createdAt = Date { 760000000.5 };
        summary.title = "Screen recording";
        Json json = toJSON(summary, *dates);
        // Six keys are required; the two titles are written only when present.
        EXPECT_EQ(json.size(), 6u);
        EXPECT_FALSE(json.contains("customTitle") || json.contains("aiTitle"));

        SessionSummary decoded;
        fromJSON(json, decoded, *dates);
        EXPECT_EQ(decoded.createdAt, summary.createdAt);
        EXPECT_FALSE(decoded.customTitle || decoded.aiTitle);

        // A null title is read as absent, just like a missing key.
        json["aiTitle"] = nullptr;
        json["customTitle"] = "Mine";
        fromJSON(json, decoded, *dates);
        EXPECT_EQ(decoded.customTitle, "Mine");
        EXPECT_FALSE(decoded.aiTitle);

        for (const char* key :
            { "id", "createdAt", "duration", "title", "screenshotCount", "keyframeCount" }) {
            SCOPED_TRACE(key);
            // Each round starts from a fresh copy, so exactly one required key is missing at a
            // time.
            Json missing = json;
            missing.erase(key);
            EXPECT_THROW_CASE(
                fromJSON(missing, decoded, *dates), JsonError, kind, JsonError::Kind::keyNotFound);
        }
    }
}

} // namespace
