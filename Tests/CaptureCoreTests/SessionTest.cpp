/*
 * Checks the Session record: its defaults, its expiry date, the choice between edited, AI and raw
 * texts, and its JSON form. An AI result carries a digest of the speech it was made from and is
 * valid only while that digest matches the raw speech, so the helpers build speech and result
 * together. The coding tests compare a fully set session with a golden file, then change that JSON
 * piece by piece to see which keys are required and which error and path are reported. Dates are
 * passed through an exchangeable coding, which the later tests replace with one of their own.
 */
#include "CaptureCore/Session/Session.h"

#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/Session/Output.h"
#include "ExpectJsonError.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"

#include <gtest/gtest.h>
#include <memory>

using namespace orvek;
using orvek::platform::Date;
using orvek::platform::decodeJson;
using orvek::platform::parseJson;
using orvek::platform::UUID;
using orvek::platform::writeJson;

namespace {

// Trailing newlines are removed because the writer's output, which is compared byte for byte, ends
// without one.
std::string fixture(const std::string& name)
{
    std::string text = orvek::testing::readText(std::filesystem::path(ORVEK_FIXTURES_DIR) / name);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Pins the process clock that new records read, and restores the system clock afterwards.
class SessionTest : public ::testing::Test {
protected:
    // The default clock is shared by the whole process, so it is replaced before each test and
    // must be given back in TearDown; otherwise later tests would see the pinned time.
    void SetUp() override
    {
        m_clock = std::make_shared<orvek::platform::ManualClock>();
        m_clock->setDate(now);
        orvek::platform::setDefaultClock(m_clock);
    }
    void TearDown() override { orvek::platform::setDefaultClock(nullptr); }

    static constexpr Date now { 770000000 };

private:
    std::shared_ptr<orvek::platform::ManualClock> m_clock;
};

// The texts keep the leading spaces of a transcript, which matter when they are joined into a
// title.
const std::vector<Speech> rawSpeech { { 0, 2, " Open the settings." }, { 2, 4, " Then save." } };

// A session whose AI result belongs to its speech, with a title, summary and cleaned passages.
Session sessionWithAI()
{
    Session session(Date { 1000 });
    session.speech = rawSpeech;
    // Changing the speech of the returned session afterwards makes this result invalid, because
    // the digest is taken here and is not renewed.
    session.ai = AIResult(AIProcessing::digest(rawSpeech), AIOptions::defaultSettings(),
        std::vector<Speech> { { 0, 4, " Open the settings, then save." } },
        AINugget { "AI title", "Summary", {} }, Date { 1100 });
    return session;
}

// The session of the golden file: every field set, every nested record present.
Session fullSession()
{
    Session session(Date { 760000000.25 });
    // The session and capture ids are set by hand, since the golden comparison needs the same
    // bytes on each run.
    session.id = *UUID::fromString("9F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8");
    session.endedAt = Date { 760000095.75 };
    session.duration = 95.5;
    session.audioOffset = 0.125;
    session.retentionDays = 7;
    session.options = { true, false, true };
    // The slash, the accented letter, the quotes and the line break exercise the writer's
    // escaping.
    session.speech = { { 0, 1.5, " Open the file/menu." }, { 1.5, 3, " Caf\u00E9 \"quoted\"\n" } };
    // Must come after the speech is assigned: the digest is taken from it, and the golden test
    // expects the decoded result to be valid.
    AIResult ai(AIProcessing::digest(session.speech), { true, true },
        std::vector<Speech> { { 0, 3, "Open it." } },
        AINugget { "Menu tour", "A short tour.", { "Open", "Save" } }, Date { 760000100 });
    ai.steps = { { AIStage::organize, 1234.5, AIMetrics { "model-a", 1000, 10, 20, 0, 2 }, true },
        { AIStage::summarize, 99, std::nullopt, false } };
    // The sum of the two steps above, 1234.5 + 99.
    ai.totalMilliseconds = 1333.5;
    ai.failures = { AIStage::summarize };
    session.ai = ai;
    Capture gesture(12, 14.5, "capture-0001.jpg", CaptureKind::gesture, 69733248,
        { { { 0.1, 0.2, 12 }, { 0.3, 0.4, 12.5 } } });
    gesture.id = *UUID::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    gesture.numberedStrokeCount = 1;
    gesture.highlight
        = GestureHighlight { GestureHighlight::Kind::ellipse, { { 0.1, 0.2 }, { 0.2, 0.2 } }, {}, {} };
    gesture.repeatedAt = std::vector<double> { 20, 31.5 };
    gesture.aiSelected = true;
    // This capture has no end time, which puts an absent optional inside a nested record next to
    // one that has it.
    Capture manual(40, std::nullopt, "capture-0002.jpg", CaptureKind::manual, 1, {});
    manual.id = *UUID::fromString("FFFFFFFF-0000-4000-8000-000000000001");
    session.captures = { gesture, manual };
    session.frameCount = 96;
    session.keyframeCount = 5;
    session.state = "ready";
    session.notice = "The recorded audio is saved.";
    session.customTitle = "My tour";
    session.editedSpeech = std::vector<Speech> { { 0, 3, " Edited." } };
    session.editedNugget = AINugget { "Edited title", "Edited summary", {} };
    return session;
}

} // namespace

TEST_F(SessionTest, NewSessionDefaults)
{
    Session session;
    EXPECT_EQ(session.version, 1);
    EXPECT_NE(session.id, UUID());
    // Two default sessions must not share an id, so the id is generated for each and is not a
    // constant.
    EXPECT_NE(session.id, Session().id);
    EXPECT_EQ(session.createdAt, now);
    EXPECT_EQ(session.retentionDays, 30);
    EXPECT_EQ(session.options, CaptureOptions());
    EXPECT_TRUE(session.options.automatic && session.options.manual && session.options.gestures);
    EXPECT_EQ(session.state, "recording");
    EXPECT_EQ(session.notice, "");
    EXPECT_EQ(session.duration, 0);
    EXPECT_EQ(session.audioOffset, 0);
    EXPECT_EQ(session.frameCount, 0);
    EXPECT_EQ(session.keyframeCount, 0);
    EXPECT_TRUE(session.speech.empty() && session.captures.empty());
    EXPECT_FALSE(
        session.endedAt || session.ai || session.customTitle || session.editedSpeech || session.editedNugget);
    // 30 days of 86,400 seconds are 2,592,000.
    EXPECT_EQ(session.expiresAt(), now.addingTimeInterval(2592000));
}

TEST_F(SessionTest, ExpiresAtCountsWholeDays)
{
    struct Case {
        std::int64_t days;
        Date expected;
    };
    // 0 days means no expiry and gives the distant future, not the creation date. A negative
    // number is counted like any other: -1 day puts the expiry 86,400 s before creation.
    const Case cases[] {
        { 0, Session::distantFuture },
        { 1, Date { 1000 + 86400 } },
        { 30, Date { 1000 + 2592000 } },
        { -1, Date { 1000 - 86400 } },
    };
    for (const auto& testCase : cases) {
        Session session(Date { 1000 });
        session.retentionDays = testCase.days;
        EXPECT_EQ(session.expiresAt(), testCase.expected) << testCase.days;
    }
    // Sessions kept without expiry sort after every real expiry.
    Session longest(Date { 1000 });
    // Even 36,500 days, about a hundred years, must stay below the value used for "no expiry".
    longest.retentionDays = 36500;
    EXPECT_LT(longest.expiresAt(), Session::distantFuture);
}

// Presented texts are chosen in order: the user's edit, then the AI result if it is valid, then
// the raw speech. The steps below take these sources away one by one.
TEST_F(SessionTest, ValidAIFollowsTheRawSpeech)
{
    Session session = sessionWithAI();
    ASSERT_TRUE(session.validAI().has_value());
    EXPECT_EQ(session.presentedSpeech(), session.ai->passages);
    EXPECT_EQ(session.presentedNugget(), session.ai->nugget);
    EXPECT_EQ(session.title(), "AI title");

    // Editing only the user's copy keeps the AI result; any change to the raw speech retires it.
    session.editedSpeech = std::vector<Speech> {};
    // The edited copy is set but empty, and it is shown as empty. An empty list is a choice of the
    // user and does not fall back to the AI passages.
    EXPECT_TRUE(session.validAI().has_value());
    EXPECT_TRUE(session.presentedSpeech().empty());
    session.editedSpeech.reset();
    session.speech[1].text = " Then save!";
    // Changing one character of the raw speech alters the digest. The stored result stays in "ai",
    // but validAI() no longer returns it, and passages, nugget and title fall back to the raw
    // speech.
    EXPECT_FALSE(session.validAI().has_value());
    EXPECT_TRUE(session.ai.has_value());
    EXPECT_EQ(session.presentedSpeech(), Output::passages(session.speech));
    EXPECT_FALSE(session.presentedNugget().has_value());
    EXPECT_EQ(session.title(), "Open the settings. Then save!");

    // Valid AI without passages falls back to the raw passages; an empty list of passages is kept.
    session = sessionWithAI();
    session.ai->passages.reset();
    EXPECT_EQ(session.presentedSpeech(), Output::passages(rawSpeech));
    session.ai->passages = std::vector<Speech> {};
    EXPECT_TRUE(session.presentedSpeech().empty());

    // The edited nugget wins over the AI nugget.
    session.editedNugget = AINugget { "Mine", "", {} };
    EXPECT_EQ(session.presentedNugget(), session.editedNugget);
}

// The order is: a custom title that is not empty, the edited nugget, the valid AI nugget, the
// joined speech cut to 72 characters, and "Screen recording" when no words are left.
TEST_F(SessionTest, TitleTakesTheFirstThatApplies)
{
    const std::string long80(80, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> customTitle;
        std::optional<AINugget> editedNugget;
        bool withAI;
        std::vector<Speech> speech;
        std::string expected;
    };
    // Speech texts are joined without a separator, and the outer white space is removed before the
    // cut: two spaces, a line break and 80 x give 72 x. In the character case, 71 a and an emoji
    // built from three code points make 72 characters, so only the "b" is dropped and the emoji
    // stays whole.
    const Case cases[] {
        { "custom title", "Mine", AINugget { "Edited", "", {} }, true, rawSpeech, "Mine" },
        { "empty custom title is skipped", "", std::nullopt, true, rawSpeech, "AI title" },
        { "edited nugget, even with an empty title", "", AINugget { "", "", {} }, true, rawSpeech, "" },
        { "AI title", std::nullopt, std::nullopt, true, rawSpeech, "AI title" },
        { "texts with their own spaces read as words", std::nullopt, std::nullopt, false,
            { { 0, 1, " Hello" }, { 1, 2, " world " } }, "Hello world" },
        { "texts without spaces run together", std::nullopt, std::nullopt, false,
            { { 0, 1, "Hello" }, { 1, 2, "world" } }, "Helloworld" },
        { "longer than 72 characters is cut", std::nullopt, std::nullopt, false,
            { { 0, 1, "  \n" + long80 } }, std::string(72, 'x') },
        { "cut by character, not byte", std::nullopt, std::nullopt, false,
            { { 0, 1, std::string(71, 'a') + "\U0001F469\u200D\U0001F4BB" + "b" } },
            std::string(71, 'a') + "\U0001F469\u200D\U0001F4BB" },
        { "only spaces", std::nullopt, std::nullopt, false, { { 0, 1, "   " }, { 1, 2, "\n\t" } },
            "Screen recording" },
        { "no speech", std::nullopt, std::nullopt, false, {}, "Screen recording" },
    };
    for (const auto& testCase : cases) {
        Session session = sessionWithAI();
        if (!testCase.withAI)
            session.ai.reset();
        // Cases with an AI result use the speech that its digest was taken from; other speech
        // would make the result invalid and test a different source.
        session.speech = testCase.withAI ? rawSpeech : testCase.speech;
        session.customTitle = testCase.customTitle;
        session.editedNugget = testCase.editedNugget;
        EXPECT_EQ(session.title(), testCase.expected) << testCase.name;
    }
}

// Encoding is compared with the file first, then the file is decoded and encoded again. The second
// step catches a field that the decoder drops or changes, which the first cannot show.
TEST_F(SessionTest, FullRecordGolden)
{
    const std::string golden = fixture("FullSession.json");
    EXPECT_EQ(writeJson(toJSON(fullSession())), golden);

    Session decoded = decodeJson<Session>(parseJson(golden));
    EXPECT_EQ(writeJson(toJSON(decoded)), golden);
    EXPECT_EQ(decoded.id, fullSession().id);
    EXPECT_EQ(decoded.createdAt, Date { 760000000.25 });
    ASSERT_TRUE(decoded.ai.has_value());
    EXPECT_EQ(decoded.ai->completedAt, Date { 760000100 });
    ASSERT_EQ(decoded.captures.size(), 2u);
    EXPECT_EQ(decoded.captures[0].highlight->kind, GestureHighlight::Kind::ellipse);
    EXPECT_TRUE(decoded.validAI().has_value());
}

// Absent optionals produce no key at all, not a null. The text also pins the sorted key order,
// whole numbers without a decimal point and the upper-case id.
TEST_F(SessionTest, EncodingLeavesAbsentOptionalsOut)
{
    Session session(Date { 0 });
    session.id = *UUID::fromString("9f1c2b3a-4d5e-4f60-8172-93a4b5c6d7e8");
    EXPECT_EQ(writeJson(toJSON(session)),
        R"({"audioOffset":0,"captures":[],"createdAt":0,"duration":0,"frameCount":0,)"
        R"("id":"9F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8","keyframeCount":0,"notice":"",)"
        R"("options":{"automatic":true,"gestures":true,"manual":true},"retentionDays":30,)"
        R"("speech":[],"state":"recording","version":1})");
}

TEST_F(SessionTest, DecodingRequiredAndOptionalKeys)
{
    const Json full = parseJson(fixture("FullSession.json"));

    // Optional keys may be missing or null.
    for (const char* key : { "endedAt", "ai", "customTitle", "editedSpeech", "editedNugget" }) {
        for (bool asNull : { false, true }) {
            Json json = full;
            if (asNull)
                json[key] = nullptr;
            else
                json.erase(key);
            Session session = decodeJson<Session>(json);
            // Encoding again shows that a missing key and a null both decode to an absent value.
            EXPECT_FALSE(toJSON(session).contains(key)) << key;
        }
    }

    // Every other key is required, and a null there is a missing value.
    for (const char* key : { "version", "id", "createdAt", "duration", "audioOffset", "retentionDays",
             "options", "speech", "captures", "frameCount", "keyframeCount", "state", "notice" }) {
        Json missing = full;
        missing.erase(key);
        // The two failures are told apart: a missing key is keyNotFound, a key holding null is
        // valueNotFound.
        EXPECT_THROW_CASE(decodeJson<Session>(missing), JsonError, kind, JsonError::Kind::keyNotFound);
        Json null = full;
        null[key] = nullptr;
        EXPECT_THROW_CASE(decodeJson<Session>(null), JsonError, kind, JsonError::Kind::valueNotFound);
    }

    // Each case damages one value of the valid record. The path names the place in the decoded
    // structure, with list positions in brackets, such as "captures[1].kind".
    struct Case {
        const char* name;
        Json::json_pointer pointer;
        Json value; // null erases
        JsonError::Kind kind;
        const char* path;
    };
    const Case cases[] {
        { "unknown capture kind", Json::json_pointer("/captures/1/kind"), "photo",
            JsonError::Kind::dataCorrupted, "captures[1].kind" },
        { "options without gestures", Json::json_pointer("/options/gestures"), nullptr,
            JsonError::Kind::keyNotFound, "options.gestures" },
        { "stored AI result without steps", Json::json_pointer("/ai/steps"), nullptr,
            JsonError::Kind::keyNotFound, "ai.steps" },
        { "AI completion date as text", Json::json_pointer("/ai/completedAt"), "2025-01-01",
            JsonError::Kind::typeMismatch, "ai.completedAt" },
        { "speech segment without text", Json::json_pointer("/speech/0/text"), nullptr,
            JsonError::Kind::keyNotFound, "speech[0].text" },
        { "edited nugget without points", Json::json_pointer("/editedNugget/points"), nullptr,
            JsonError::Kind::keyNotFound, "editedNugget.points" },
        { "retention days as text", Json::json_pointer("/retentionDays"), "30", JsonError::Kind::typeMismatch,
            "retentionDays" },
    };
    for (const auto& testCase : cases) {
        Json json = full;
        // A null value in the table means that the key is erased from its parent object; for
        // "/ai/steps" the parent is "/ai" and the key is "steps".
        if (testCase.value.is_null())
            json.at(testCase.pointer.parent_pointer()).erase(testCase.pointer.back());
        else
            json[testCase.pointer] = testCase.value;
        orvek::testing::expectJsonError(
            [&] { return decodeJson<Session>(json); }, testCase.kind, testCase.path, testCase.name);
    }

    // A stored "ai" value of another type is refused before any of it is copied: a value nested
    // 100,000 levels deep would overflow the stack in a copy.
    Json deep = 0;
    for (int level = 0; level < 100000; ++level) {
        // Each level is moved into the next one. Copying instead would walk through the whole
        // nesting built so far on every round.
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Json deepAI = full;
    deepAI["ai"] = std::move(deep);
    orvek::testing::expectJsonError(
        [&] { return decodeJson<Session>(deepAI); }, JsonError::Kind::typeMismatch, "ai", "deeply nested AI value");

    // Unknown keys are ignored at every level.
    Json extra = full;
    extra["future"] = 1;
    extra["ai"]["future"] = Json::array();
    extra["captures"][0]["future"] = "x";
    // The additions sit at the top level, in the AI result and in a capture, and none of them may
    // survive decoding and encoding.
    EXPECT_EQ(writeJson(toJSON(decodeJson<Session>(extra))), writeJson(full));
}

TEST_F(SessionTest, DatesTakeTheFormOfTheEnclosingEncoder)
{
    // A stand-in form that tags dates, as a property-list or ISO-8601 encoder would write them.
    DateCoding tagged {
        [](Date date) {
            return Json::object({ { "date", date.timeIntervalSinceReferenceDate } });
        },
        [](const Json& value) { return Date { orvek::platform::decodeField<double>(value, "date") }; },
    };
    Session session = fullSession();
    Json json = toJSON(session, tagged);
    EXPECT_EQ(json["createdAt"], Json::object({ { "date", 760000000.25 } }));
    EXPECT_EQ(json["endedAt"], Json::object({ { "date", 760000095.75 } }));
    // The AI result's date is coded in the same form, so the coding has to be handed down to
    // nested records.
    EXPECT_EQ(json["ai"]["completedAt"], Json::object({ { "date", 760000100 } }));

    Session decoded;
    fromJSON(json, decoded, tagged);
    EXPECT_EQ(writeJson(toJSON(decoded)), writeJson(toJSON(session)));

    // The empty object reaches the coding's own reader, which fails to find "date". The reported
    // path must join the place of the date in the session with the field inside it.
    json["ai"]["completedAt"] = Json::object();
    orvek::testing::expectJsonError([&] { fromJSON(json, decoded, tagged); }, JsonError::Kind::keyNotFound,
        "ai.completedAt.date", "a date without its value");
}

// The text keeps its leading space in both directions, an unknown key is ignored, and a number
// written as a string is refused and not converted.
TEST(SpeechTest, CodedForm)
{
    Speech speech { 0.5, 1, " Hi" };
    EXPECT_EQ(writeJson(toJSON(speech)), R"({"end":1,"start":0.5,"text":" Hi"})");
    EXPECT_EQ(decodeJson<Speech>(parseJson(R"({"text":" Hi","end":1,"start":0.5,"x":0})")), speech);
    EXPECT_THROW_CASE(decodeJson<Speech>(parseJson(R"({"start":0,"end":1})")), JsonError, kind,
        JsonError::Kind::keyNotFound);
    EXPECT_THROW_CASE(decodeJson<Speech>(parseJson(R"({"start":"0","end":1,"text":""})")), JsonError, kind,
        JsonError::Kind::typeMismatch);
}
