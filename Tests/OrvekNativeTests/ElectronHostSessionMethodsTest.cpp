// The Electron host's session and review methods on a real store: the limits of a drawing over a
// capture and its stroke numbers, the frame edits, the paths handed out by "asset", playback
// loading and precedence, and the gates of the text and title edits.

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Frames/FrameWriter.h"

#include "CaptureCore/Frames/FrameSample.h"
#include "ElectronHostTestSupport.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Images/SharedImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvek {
namespace {

using platform::Json;
namespace files = platform::files;

// A playback clock that records what the host asks of it.
class RecordingPlaybackClock final : public PlaybackClock {
public:
    double time() const override { return now; }
    bool playing() const override { return running; }
    // Fixed at true, which is why the playback reply below expects "audioUnavailable" to be true.
    bool audioUnavailable() const override { return true; }
    void pause() override
    {
        calls.push_back("pause");
        running = false;
    }
    // Loading puts the clock back to the start and stopped, so a caller that wants playback needs
    // a further request.
    void load(const Session& session, const std::filesystem::path&) override
    {
        calls.push_back("load " + session.id.uuidString());
        now = 0;
        running = false;
    }
    void seek(double target, std::optional<bool> play) override
    {
        // The target is cut to whole seconds in the record: 4 gives "seek 4", and 4.9 would give
        // the same. The suffix appears only when the caller chose between play and pause.
        calls.push_back("seek " + std::to_string(static_cast<int>(target)) + (play ? (*play ? " play" : " pause") : ""));
        now = target;
        // Without a choice the clock keeps running or stays stopped, as it was before the seek.
        running = play.value_or(running);
    }
    void toggle() override
    {
        calls.push_back("toggle");
        running = !running;
    }

    double now = 0;
    bool running = false;
    std::vector<std::string> calls;
};

class ElectronHostSessionMethodsTest : public testing::ElectronHostCommandFixture {
protected:
    // `clock` is declared at the end of the class but is initialised before this body runs, so the
    // host receives a real clock.
    ElectronHostSessionMethodsTest() { host = makeHost(clock); }

    ~ElectronHostSessionMethodsTest() override
    {
        // Drops the markers left by markProcessing and then runs the scheduler, so queued work
        // ends while the model still exists.
        model->processingTasks.clear();
        scheduler.runUntilIdle();
    }

    // Fills all four bytes of each pixel with the same shade: 40 by 30 pixels make 4,800 bytes.
    // The first factor is widened to size_t so that the product is not computed in 32 bits.
    static std::vector<std::uint8_t> jpeg(std::uint8_t shade, std::uint32_t width = 40, std::uint32_t height = 30)
    {
        return *platform::images::encodeJPEG(
            platform::images::Image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, shade) },
            0.92);
    }

    void writeFile(const Session& session, const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const auto path = store->directory(session.id) / name;
        // A name may contain a folder, as "frames/000001.jpg" does, so the parent is created
        // first.
        std::filesystem::create_directories(path.parent_path());
        files::writeFile(path, std::string(bytes.begin(), bytes.end()), files::WriteOption::plain);
    }

    // A stored session (duration 10) with one capture image and three keyframes: frames at 0 and
    // 1 (one scene), 3 and 6.5 (another display).
    Session reviewSession()
    {
        Session session = storedSession();
        writeFile(session, "capture-a.jpg", jpeg(200));
        session.captures.push_back(Capture(1, std::nullopt, "capture-a.jpg", CaptureKind::manual, 1, {}));
        // The image and the capture that names it are in place before the session is saved, so the
        // stored record includes the capture.
        store->save(session);
        // The three keyframes are 000001, 000003 and 000004. 000002 is left out as the same scene,
        // and 000004 counts because the display changes from 1 to 2 although its flag is false. In
        // the list of keyframes, index 1 is therefore 000003.
        const std::vector<FrameSample> samples {
            FrameSample(0, "frames/000001.jpg", 1, true, 40, 30),
            FrameSample(1, "frames/000002.jpg", 1, false, 40, 30),
            FrameSample(3, "frames/000003.jpg", 1, true, 40, 30),
            FrameSample(6.5, "frames/000004.jpg", 2, false, 40, 30),
        };
        // One JSON object per line. Binary mode keeps the line end a single byte on every
        // platform, and the stream is flushed and closed when this function returns, before a test
        // reads the log.
        std::ofstream log(store->directory(session.id) / "frames.jsonl", std::ios::binary);
        for (const auto& sample : samples) {
            writeFile(session, sample.file, jpeg(100));
            log << platform::writeJson(toJSON(sample)) << '\n';
        }
        return session;
    }

    // Loads the session again from the store, so that a test sees what was saved and not its own
    // older copy.
    Session stored(const Session& session) { return *store->load(session.id); }

    // Puts a finished task in the session's processing slot.
    void markProcessing(const Session& session)
    {
        // The task does no work, so it is the entry in the map, not running work, that closes the
        // gates. An entry that already exists for the session is kept.
        model->processingTasks.emplace(session.id,
            platform::Task<void>::spawn(platform::mainExecutor(), []() -> platform::Awaitable<void> { co_return; }));
    }

    // Repeats one stroke `count` times, so the total number of points is the product:
    // strokes(1000, 15) holds 15,000.
    static Json strokes(std::size_t count, std::size_t pointsEach, double x = 0.5)
    {
        Json stroke = Json::array();
        for (std::size_t i = 0; i < pointsEach; ++i) {
            stroke.push_back(Json { { "x", x }, { "y", 0.5 }, { "time", 1 } });
        }
        return Json(std::vector<Json>(count, stroke));
    }

    // Aims at the session's first capture. A null displayWidth is sent as JSON null, which is how
    // the "width missing" case is made.
    Json annotate(const Session& session, Json drawn, Json displayWidth = 800)
    {
        return call("annotateCapture",
            Json { { "sessionID", session.id.uuidString() }, { "captureID", session.captures[0].id.uuidString() },
                { "strokes", std::move(drawn) }, { "displayWidth", std::move(displayWidth) } });
    }

    std::shared_ptr<RecordingPlaybackClock> clock = std::make_shared<RecordingPlaybackClock>();
};

TEST_F(ElectronHostSessionMethodsTest, ADrawingIsRefusedPastItsLimits)
{
    Session session = reviewSession();
    // 15,000 points of 17-digit fractions are over 900,000 bytes of JSON; the same count of short
    // numbers is not.
    Json longNumbers = strokes(1000, 15);
    for (auto& stroke : longNumbers) {
        for (auto& point : stroke) {
            point = Json { { "x", 0.12345678901234568 }, { "y", 0.12345678901234568 }, { "time", 0.12345678901234568 } };
        }
    }
    // About 77 bytes for each point come to some 1,155,000 bytes, while the short points take
    // about 27 each, or 405,000. The stroke and point counts are within their limits, so the byte
    // size alone causes the refusal.
    ASSERT_GT(platform::writeJson(longNumbers).size(), 900'000u);

    // The limits are inclusive: 1,000 strokes, 15,000 points, an x of 1.0 and a width of 10,000
    // pass, and the next value up is refused in each case. Stroke and point limits are tested
    // apart, as 15,001 points fit into a single stroke.
    const std::vector<std::tuple<std::string, Json, Json, bool>> cases {
        { "1,000 strokes", strokes(1000, 1), 800, true },
        { "1,001 strokes", strokes(1001, 1), 800, false },
        { "15,000 points", strokes(1000, 15), 800, true },
        { "15,001 points", strokes(1, 15'001), 800, false },
        { "over 900,000 bytes", longNumbers, 800, false },
        { "x 1.0", strokes(1, 2, 1.0), 800, true },
        { "x 1.0001", strokes(1, 2, 1.0001), 800, false },
        { "x below 0", strokes(1, 2, -0.01), 800, false },
        { "a point without time", Json { { { { "x", 0.5 }, { "y", 0.5 } } } }, 800, false },
        { "not a list", Json("strokes"), 800, false },
        { "width 0.5", strokes(1, 2), 0.5, false },
        { "width 10,001", strokes(1, 2), 10'001, false },
        { "width 10,000", strokes(1, 2), 10'000, true },
        { "width missing", strokes(1, 2), nullptr, false },
    };
    for (const auto& [name, drawn, width, accepted] : cases) {
        // Read again for each case, because accepted drawings pile up on the same capture.
        const auto before = stored(session).captures[0].strokes.size();
        EXPECT_EQ(annotate(session, drawn, width), Json(accepted)) << name;
        // The reply and the stored session must agree: an accepted drawing adds strokes and a
        // refused one adds none.
        EXPECT_EQ(stored(session).captures[0].strokes.size() > before, accepted) << name;
    }
    // A capture named in lower case is not one of the session's.
    auto lower = session.captures[0].id.uuidString();
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The drawing and the width are valid here, so the spelling of the ID is the one reason left
    // for the refusal.
    EXPECT_EQ(call("annotateCapture",
                  Json { { "sessionID", session.id.uuidString() }, { "captureID", lower }, { "strokes", strokes(1, 1) },
                      { "displayWidth", 800 } }),
        Json(false));
}

TEST_F(ElectronHostSessionMethodsTest, NewStrokesAreNumberedAfterTheCapturesNumberedOnes)
{
    Session session = reviewSession();
    // Three numbers are already used although the stroke list is empty, so the next number has to
    // come from this counter and not from the length of the list.
    session.captures[0].numberedStrokeCount = 3;
    store->save(session);
    // Large enough for the badges to show.
    writeFile(session, "capture-a.jpg", jpeg(200, 400, 300));
    model->setShowStrokeNumbers(true);
    const Json first { { "x", 0.2 }, { "y", 0.3 }, { "time", 1 } };
    const Json second { { "x", 0.6 }, { "y", 0.7 }, { "time", 62 } };
    // Two strokes of one point each. Json::array spells the nesting out, since a brace list with a
    // single element is easily read as that element.
    const Json drawn = Json::array({ Json::array({ first }), Json::array({ second }) });

    ASSERT_EQ(annotate(session, drawn, 400), Json(true));
    const Capture capture = stored(session).captures[0];
    // 3 used numbers plus 2 new strokes make 5; the new badges are 4 and 5.
    EXPECT_EQ(capture.numberedStrokeCount, 5);
    EXPECT_EQ(capture.strokes.size(), 2u);
    // The stored image is the capture with these strokes and their badges burned in, as the
    // model's stroke-number switch says.
    const auto written = files::readFile(store->directory(session.id) / capture.filename);
    // The expected picture starts from the same encoded bytes as the stored one, because decoding
    // a JPEG is lossy and a fresh picture could differ in some pixels.
    const auto original = platform::images::share(*platform::images::decode(jpeg(200, 400, 300)));
    const auto points = platform::decodeJson<std::vector<std::vector<Point>>>(drawn);
    // 4 is the first new number, one after the 3 already used. The bytes can be compared because
    // both sides go through the same drawing and encoding.
    EXPECT_EQ(written, FrameWriter::jpegData(FrameWriter::annotated(original, points, 400.0, true, 4)));
    // Proves that the badges really show: were they too small to be drawn, both variants would be
    // equal and the check above would say nothing about numbering.
    EXPECT_NE(written, FrameWriter::jpegData(FrameWriter::annotated(original, points, 400.0, false, 4)));
}

TEST_F(ElectronHostSessionMethodsTest, FrameEditsTurnFramesIntoCaptures)
{
    Session session = reviewSession();
    const auto id = session.id.uuidString();
    // A frame at or after the last one lasts to the end of the recording.
    ASSERT_EQ(call("insertFrame", Json { { "sessionID", id }, { "time", 8 } }), Json(true));
    auto captures = stored(session).captures;
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1].filename, "frames/000004.jpg");
    // The request was for 8, but the capture takes the time of the frame it found, 6.5, and lasts
    // until the recording's end at 10.
    EXPECT_EQ(captures[1].time, 6.5);
    EXPECT_EQ(captures[1].endTime, 10);

    // An earlier frame ends where the next frame begins, even one of the same scene.
    ASSERT_EQ(call("insertFrame", Json { { "sessionID", id }, { "time", 0.5 } }), Json(true));
    captures = stored(session).captures;
    ASSERT_EQ(captures.size(), 3u);
    // 0.5 picks the frame at 0, the latest one not after the requested time. The new capture comes
    // first, as the captures are in order of time.
    EXPECT_EQ(captures[0].filename, "frames/000001.jpg");
    EXPECT_EQ(captures[0].endTime, 1);

    EXPECT_EQ(call("includeKeyframe", Json { { "sessionID", id }, { "file", "frames/000003.jpg" } }), Json(true));
    EXPECT_EQ(stored(session).captures.size(), 4u);
    // A frame that is not a keyframe, a keyframe's path in the wrong case and a value that is not
    // a string.
    for (const auto& file : { Json("frames/000002.jpg"), Json("FRAMES/000003.jpg"), Json(3) }) {
        EXPECT_EQ(call("includeKeyframe", Json { { "sessionID", id }, { "file", file } }), Json(false)) << file;
    }
    EXPECT_EQ(call("insertFrame", Json { { "sessionID", id }, { "time", "1" } }), Json(false));

    EXPECT_EQ(call("removeCapture", Json { { "sessionID", id }, { "captureID", "not-a-uuid" } }), Json(false));
    // `captures` was read after the second insertion, so its first entry is the capture made from
    // 000001. Removing it takes the count from 4 to 3.
    EXPECT_EQ(call("removeCapture", Json { { "sessionID", id }, { "captureID", captures[0].id.uuidString() } }),
        Json(true));
    EXPECT_EQ(stored(session).captures.size(), 3u);

    // An empty frame log has no frame to insert.
    Session empty = storedSession();
    // The temporary stream creates the file and closes it at once, leaving a log that exists but
    // has no lines.
    std::ofstream(store->directory(empty.id) / "frames.jsonl", std::ios::binary);
    EXPECT_EQ(call("insertFrame", Json { { "sessionID", empty.id.uuidString() }, { "time", 1 } }), Json(false));
}

TEST_F(ElectronHostSessionMethodsTest, AssetsArePathsOfExistingFilesInsideTheSessionFolder)
{
    Session session = reviewSession();
    const auto id = session.id.uuidString();
    // Replies carry paths with links resolved, so the expected root is resolved too; a temporary
    // folder may itself lie behind a link.
    const auto root = files::resolvingSymlinksInPath(store->directory(session.id));
    auto asset = [&](Json kind, Json captureID) {
        return call("asset", Json { { "sessionID", id }, { "kind", kind }, { "captureID", captureID } });
    };

    // For a keyframe the ID may be an index into the keyframes or a capture's ID. Index 2 is
    // 000004 because 000002 is not a keyframe. "+1" reads as 1, while a negative, fractional, too
    // large or overflowing index gives null and not an error. A null kind is treated as "capture".
    const std::vector<std::tuple<Json, Json, Json>> cases {
        { "keyframe", "0", (root / "frames/000001.jpg").string() },
        { "keyframe", "2", (root / "frames/000004.jpg").string() },
        { "keyframe", "+1", (root / "frames/000003.jpg").string() },
        { "keyframe", "-1", nullptr },
        { "keyframe", "99", nullptr },
        { "keyframe", "99999999999999999999", nullptr },
        { "keyframe", session.captures[0].id.uuidString(), (root / "capture-a.jpg").string() },
        { "capture", session.captures[0].id.uuidString(), (root / "capture-a.jpg").string() },
        { nullptr, session.captures[0].id.uuidString(), (root / "capture-a.jpg").string() },
        { "keyframe", "1.5", nullptr },
        { "movie", nullptr, nullptr }, // before the movie exists
    };
    for (const auto& [kind, captureID, expected] : cases) {
        EXPECT_EQ(asset(kind, captureID), expected) << kind << " " << captureID;
    }
    // The same request gave null a moment ago. Three arbitrary bytes are enough, so it is the
    // file's existence that counts and not its contents.
    writeFile(session, "walkthrough.mp4", { 1, 2, 3 });
    EXPECT_EQ(asset("movie", nullptr), Json((root / "walkthrough.mp4").string()));

    // Names that lead out of the folder: through ".." and through a link.
    writeFile(session, "../outside.jpg", jpeg(1));
    std::filesystem::create_symlink(store->directory(session.id) / "../outside.jpg", root / "link.jpg");
    // Both names lead to a file that exists, so the null replies below come from where the file
    // lies and not from its absence.
    session.captures.push_back(Capture(2, std::nullopt, "../outside.jpg", CaptureKind::manual, 1, {}));
    session.captures.push_back(Capture(3, std::nullopt, "link.jpg", CaptureKind::manual, 1, {}));
    store->save(session);
    EXPECT_EQ(asset("capture", session.captures[1].id.uuidString()), Json(nullptr));
    EXPECT_EQ(asset("capture", session.captures[2].id.uuidString()), Json(nullptr));
}

TEST_F(ElectronHostSessionMethodsTest, PlaybackLoadsASessionOnceAndFollowsThePrecedenceOfItsKeys)
{
    Session session = storedSession();
    const auto id = session.id.uuidString();
    auto playback = [&](Json extra) {
        extra["sessionID"] = id;
        return call("playback", extra);
    };

    // The first request for a session loads it and leaves "play" unapplied: the reply says it is
    // not playing, and the clock saw nothing but the load.
    auto reply = playback(Json { { "play", true } });
    EXPECT_EQ(reply,
        (Json { { "sessionID", id }, { "time", 0 }, { "playing", false }, { "audioUnavailable", true } }));
    EXPECT_EQ(clock->calls, std::vector<std::string> { "load " + id });
    EXPECT_EQ(host->playbackSession(), session.id);

    // The session is loaded now, so the keys take effect in order: a numeric "time" wins and takes
    // a boolean "play" with it, then a true "toggle", then a false "play", which pauses. "play":
    // true without a time does nothing, and values of the wrong type count as missing.
    const std::vector<std::pair<Json, std::string>> steps {
        { Json { { "play", true } }, "" },
        { Json { { "time", 4 }, { "play", true }, { "toggle", true } }, "seek 4 play" },
        { Json { { "time", 2 }, { "play", "yes" } }, "seek 2" },
        { Json { { "toggle", true }, { "play", false } }, "toggle" },
        { Json { { "play", false } }, "pause" },
        { Json { { "time", "3" }, { "toggle", false } }, "" },
    };
    for (const auto& [value, expected] : steps) {
        clock->calls.clear();
        playback(value);
        EXPECT_EQ(clock->calls, expected.empty() ? std::vector<std::string> {} : std::vector<std::string> { expected })
            << value;
    }

    // Neither "playback" nor "pause" is followed by a forced snapshot, but their realtime values go
    // out.
    written.clear();
    clock->calls.clear();
    playback(Json { { "time", 5 }, { "play", true } });
    // Exactly one line: the playback event. A forced snapshot would have made it two.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(platform::parseJson(written[0])["event"], "playback");
    EXPECT_EQ(call("pause"), Json(true));
    EXPECT_EQ(clock->calls.back(), "pause");

    // Deleting the session being played pauses it first; another session does not.
    Session other = storedSession();
    clock->calls.clear();
    EXPECT_EQ(call("deleteSession", Json(other.id.uuidString())), Json(true));
    EXPECT_TRUE(clock->calls.empty());
    // Starts the session again after the pause above, so that the deletion has something playing
    // to stop.
    playback(Json { { "time", 1 }, { "play", true } });
    clock->calls.clear();
    EXPECT_EQ(call("deleteSession", Json(id)), Json(true));
    // One pause and no other call: deleting neither seeks nor loads another session.
    EXPECT_EQ(clock->calls, std::vector<std::string> { "pause" });
    EXPECT_FALSE(store->load(session.id));
}

TEST_F(ElectronHostSessionMethodsTest, TextAndTitleEditsAreGatedThenPassTheStoresErrorsOn)
{
    Session session = storedSession();
    const auto id = session.id.uuidString();
    const Json rename { { "sessionID", id }, { "title", "Checkout flow" } };
    // "expected" is the text as it stands now. The store compares it before editing, which the
    // stale copy further down makes use of.
    const Json edit { { "sessionID", id }, { "field", "transcript" }, { "index", 0 },
        { "expected", session.presentedSpeech().at(0).text }, { "text", "Hi" } };

    // The gates come before the value keys.
    markProcessing(session);
    EXPECT_EQ(call("renameSession", rename), Json(false));
    EXPECT_EQ(call("renameSession", Json(id)), Json(false));
    EXPECT_EQ(call("editReviewText", edit), Json(false));
    // Cleared so that the next refusals come from the busy flag alone.
    model->processingTasks.clear();
    model->busy = true;
    EXPECT_EQ(call("renameSession", rename), Json(false));
    EXPECT_EQ(call("editReviewText", edit), Json(false));
    model->busy = false;

    // A title of the wrong type is refused with false by the host, whereas an overlong one gets as
    // far as the store and comes back as an error.
    EXPECT_EQ(call("renameSession", Json { { "sessionID", id }, { "title", 7 } }), Json(false));
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with "error: ".
    EXPECT_EQ(call("renameSession", Json { { "sessionID", id }, { "title", std::string(201, 'a') } }).get<std::string>().rfind(
                  "error: ", 0),
        0u);
    EXPECT_EQ(call("renameSession", rename), Json(true));
    EXPECT_EQ(stored(session).customTitle, "Checkout flow");

    // Takes each key in turn out of an edit that is otherwise valid, to show that all four are
    // required.
    for (const auto& key : { "field", "index", "expected", "text" }) {
        auto missing = edit;
        missing.erase(key);
        EXPECT_EQ(call("editReviewText", missing), Json(false)) << key;
    }
    auto stale = edit;
    stale["expected"] = "Goodbye";
    EXPECT_EQ(call("editReviewText", stale).get<std::string>().rfind("error: ", 0), 0u);
    // The original edit still succeeds after the stale one, so the failed attempt left the text as
    // it was.
    EXPECT_EQ(call("editReviewText", edit), Json(true));
    EXPECT_EQ(stored(session).presentedSpeech().at(0).text, "Hi");

    // A session that is gone is reported before any gate.
    markProcessing(session);
    EXPECT_EQ(call("renameSession", Json { { "sessionID", platform::UUID().uuidString() }, { "title", "x" } }),
        Json(std::string("error: ") + ElectronHost::unavailableSessionMessage));
}

} // namespace
} // namespace orvek
