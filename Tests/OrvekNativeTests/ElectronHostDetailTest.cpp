// The session detail of the Electron host: the session's own keys with text dates, and the derived
// keys (summary, keyframes from the frame log, intervals, model states, the movie file).

#include "OrvekNative/Bridge/ElectronHost.h"

#include "CaptureCore/Frames/FrameSample.h"
#include "ElectronHostTestSupport.h"
#include "Platform/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace orvek {
namespace {

using platform::Json;

// Drives the "detail" command against sessions in the fixture's store and compares the JSON reply
// key by key. The helper sends only the session's identifier, so a test that changes its local
// copy has to save it before asking again. Other tests change what the derived keys are read from,
// which is the frame log and movie file in the session's folder and the undo history and state
// maps of the model. The last test hands a session straight to the host, since it checks one that
// cannot be encoded.
class ElectronHostDetailTest : public testing::ElectronHostCommandFixture {
protected:
    // The detail the "detail" method replies for the stored session.
    Json requestDetail(const Session& session)
    {
        auto answer = command("detail", Json(session.id.uuidString()));
        EXPECT_TRUE(answer.result) << answer.message();
        // A failed command is already reported by the line above; the null value lets the test run
        // on to its own comparisons instead of reading an empty optional.
        return answer.result.value_or(Json());
    }

    // Writes the session's frame log, one key-sorted sample per line.
    void writeFrames(const Session& session, const std::vector<FrameSample>& samples)
    {
        // Opening without append truncates the file, so a second call replaces the log instead of
        // adding to it.
        std::ofstream log(store->directory(session.id) / "frames.jsonl", std::ios::binary);
        for (const auto& sample : samples) {
            log << platform::writeJson(toJSON(sample)) << '\n';
        }
    }
};

TEST_F(ElectronHostDetailTest, TheSummaryIsTheEditedNuggetElseTheValidAIOnesElseEmpty)
{
    Session session = processAI(storedSession());
    ASSERT_TRUE(session.validAI());
    store->save(session);
    EXPECT_EQ(requestDetail(session)["summary"],
        (Json { { "nugget", { { "title", "Title" }, { "summary", "Summary" }, { "points", { "Point" } } } } }));

    // Both sources are present from here on, which shows that the edited nugget wins over an AI
    // result that is still valid.
    session.editedNugget = AINugget { "Mine", "My summary", { "One", "Two" } };
    store->save(session);
    EXPECT_EQ(requestDetail(session)["summary"],
        (Json { { "nugget", { { "title", "Mine" }, { "summary", "My summary" }, { "points", { "One", "Two" } } } } }));

    // The speech changed after the AI ran: its result is stale and there is no edited nugget.
    session.editedNugget.reset();
    session.speech.push_back({ 2, 3, " Again." });
    store->save(session);
    // Without this check the empty summary below could also mean that the AI result had been lost,
    // not that it is stale.
    ASSERT_TRUE(session.ai);
    auto detail = requestDetail(session);
    EXPECT_EQ(detail["summary"], Json::object());
    // The stored AI result still shows among the session's own keys.
    EXPECT_TRUE(detail.contains("ai"));
}

TEST_F(ElectronHostDetailTest, KeyframesComeFromTheFrameLogNumberedFromZero)
{
    Session session = storedSession(); // duration 10
    EXPECT_EQ(requestDetail(session)["keyframes"], Json::array()); // no "frames.jsonl"

    // A sample opens a keyframe when its flag is true or its display differs from the one before.
    // The sample at 1 does neither, so four samples give three keyframes; the one at 6.5 has a
    // false flag but moves from display 1 to 2.
    writeFrames(session,
        {
            FrameSample(0, "frames/000001.jpg", 1, true, 100, 80),
            FrameSample(1, "frames/000002.jpg", 1, false, 100, 80), // the same scene goes on
            FrameSample(3, "frames/000003.jpg", 1, true, 100, 80),
            FrameSample(6.5, "frames/000004.jpg", 2, false, 100, 80), // another display
        });
    // Each keyframe ends where the next one starts, and the last at the session's duration: 0 to
    // 3, 3 to 6.5, 6.5 to 10. The identifiers count keyframes and not samples, so 000003.jpg has
    // "1".
    EXPECT_EQ(requestDetail(session)["keyframes"],
        (Json {
            { { "id", "0" }, { "file", "frames/000001.jpg" }, { "start", 0 }, { "end", 3 } },
            { { "id", "1" }, { "file", "frames/000003.jpg" }, { "start", 3 }, { "end", 6.5 } },
            { { "id", "2" }, { "file", "frames/000004.jpg" }, { "start", 6.5 }, { "end", 10 } },
        }));

    // A damaged log reads as no frames.
    std::ofstream(store->directory(session.id) / "frames.jsonl", std::ios::app) << "{not json}\n";
    // The bad line was appended, so the four good samples are still in the log, yet none of them
    // is used.
    EXPECT_EQ(requestDetail(session)["keyframes"], Json::array());
}

TEST_F(ElectronHostDetailTest, TheSessionsKeysCarryTextDatesAndTheTranscripts)
{
    Session session(scheduler.clock()->date().addingTimeInterval(0.75));
    session.endedAt = session.createdAt.addingTimeInterval(10);
    session.duration = 10;
    session.state = "ready";
    session.speech = { { 0, 1, " Hello" }, { 1, 2, " world." } };
    // The edited speech differs from the recorded one in both text and number of segments, so the
    // two transcript keys cannot be mistaken for each other.
    session.editedSpeech = std::vector<Speech> { { 0, 2, "Hello, world." } };
    store->create(session);

    auto detail = requestDetail(session);
    ASSERT_TRUE(detail["createdAt"].is_string());
    EXPECT_EQ(detail["createdAt"], platform::iso8601String(session.createdAt));
    EXPECT_EQ(detail["createdAt"].get<std::string>().back(), 'Z');
    EXPECT_EQ(detail["endedAt"], platform::iso8601String(*session.endedAt));
    EXPECT_EQ(detail["id"], session.id.uuidString());
    EXPECT_EQ(detail["retentionDays"], 30);
    EXPECT_FALSE(detail.contains("customTitle")); // absent optionals stay absent
    EXPECT_EQ(detail["title"], session.title());
    EXPECT_EQ(detail["presentedSpeech"], (Json { { { "start", 0 }, { "end", 2 }, { "text", "Hello, world." } } }));
    // The segments 0 to 1 and 1 to 2 come back as one from 0 to 2. Their texts are joined as they
    // stand, so the leading space stays.
    EXPECT_EQ(detail["originalSpeech"], (Json { { { "start", 0 }, { "end", 2 }, { "text", " Hello world." } } }));
    EXPECT_EQ(detail["canUndo"], false);
    EXPECT_EQ(detail["processingState"], "");
}

TEST_F(ElectronHostDetailTest, UndoMovieAndProcessingStatesFollowTheModelAndTheFolder)
{
    Session session = storedSession();
    Session edited = session;
    edited.captures = { Capture(1, std::nullopt, "capture-a.jpg", CaptureKind::manual, 1, {}) };
    // The test never saves the edited copy; canUndo comes from the model's history, not from the
    // stored session.
    model->captureUndoHistory.record(session, edited);
    EXPECT_EQ(requestDetail(session)["canUndo"], true);

    model->movieStates = std::map<platform::UUID, std::string> { { session.id, AppModel::moviePreparingText } };
    // The text belongs to another, random session, so the empty processingState below shows that
    // the lookup goes by identifier.
    model->processingStates = std::map<platform::UUID, std::string> { { platform::UUID::generate(), "Other" } };
    auto detail = requestDetail(session);
    EXPECT_EQ(detail["movieAvailable"], false);
    EXPECT_EQ(detail["movieState"], AppModel::moviePreparingText);
    EXPECT_EQ(detail["processingState"], "");

    model->movieStates = std::map<platform::UUID, std::string> {};
    // The content is no real movie: the file's presence under this name is enough to make it
    // available.
    std::ofstream(store->directory(session.id) / "walkthrough.mp4") << "movie";
    detail = requestDetail(session);
    EXPECT_EQ(detail["movieAvailable"], true);
    EXPECT_EQ(detail["movieState"], "");
}

TEST_F(ElectronHostDetailTest, AnIntervalIsNamedByItsCaptureAndStart)
{
    Session session = storedSession(); // duration 10
    Capture first(2, std::nullopt, "capture-a.jpg", CaptureKind::manual, 1, {});
    // 12.5 / 2 is 6.25, which a double holds exactly, so the identifier and the times can be
    // compared without rounding.
    Capture second(12.5 / 2, std::nullopt, "capture-b.jpg", CaptureKind::manual, 1, {});
    session.captures = { first, second };
    store->save(session);
    // An interval runs from its capture to the next one, and the last to the duration of 10. The
    // start in the identifier keeps a decimal even when whole, so 2 is written "-2.0".
    EXPECT_EQ(requestDetail(session)["intervals"],
        (Json {
            { { "id", first.id.uuidString() + "-2.0" }, { "captureID", first.id.uuidString() }, { "start", 2 },
                { "end", 6.25 } },
            { { "id", second.id.uuidString() + "-6.25" }, { "captureID", second.id.uuidString() }, { "start", 6.25 },
                { "end", 10 } },
        }));
}

TEST_F(ElectronHostDetailTest, AnUnwritableSessionGivesOnlyTheDerivedKeys)
{
    Session session(scheduler.clock()->date());
    // JSON has no form for NaN, so this one field makes the whole session impossible to encode.
    session.audioOffset = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(ElectronHost::encoded(session).is_null());
    auto detail = host->detail(session);
    EXPECT_FALSE(detail.contains("id"));
    for (const char* key : { "title", "presentedSpeech", "originalSpeech", "intervals", "keyframes", "canUndo",
             "movieState", "processingState", "movieAvailable", "summary" }) {
        EXPECT_TRUE(detail.contains(key)) << key;
    }
    // Ten is the number of keys listed above, so no part of the session's own keys slipped in.
    EXPECT_EQ(detail.size(), 10u);
    EXPECT_NO_THROW((void)platform::writeJson(detail));
}

} // namespace
} // namespace orvek
