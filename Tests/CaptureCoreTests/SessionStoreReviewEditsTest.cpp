/*
 * Exercises a session store that renames stored sessions, edits their review text, and removes,
 * draws on or adds captures. The fixture gives a test its own temporary folder, a store inside it
 * and a clock moved by hand. Text edits return a changed session and leave saving to the caller,
 * while renaming and the capture edits write to disk themselves. The tests tell the two apart by
 * the revision number, which is 1 after creation and rises by one per save, and by comparing the
 * returned session with the one loaded back.
 */
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/Session/SessionExports.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/TimeZone.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvek;
namespace files = orvek::platform::files;
using orvek::platform::CocoaError;
using orvek::platform::Date;
using orvek::platform::JsonError;
using orvek::platform::ManualClock;
using orvek::platform::UUID;
using orvek::testing::TemporaryDirectory;
using Code = CocoaError::Code;
using Path = std::filesystem::path;
using namespace std::chrono_literals;

using orvek::testing::readText;

namespace {

// Builds long titles by repeating a whole unit, so a unit of several bytes is not cut in half. The
// result has count times the unit's byte length; a count of zero or less gives an empty string.
std::string repeatedUnit(std::string_view unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Lets two sessions be compared as JSON text in one step. The comparison covers just what toJSON
// writes, so a field it leaves out could differ unnoticed.
std::string editedCoded(const Session& session)
{
    return platform::writeJson(toJSON(session));
}

// Fixes the frame details these tests do not vary. The file is a path relative to the session
// folder, such as "frames/000002.jpg".
FrameSample frameSample(const std::string& file, double time, std::uint32_t display = 1)
{
    return FrameSample(time, file, display, false, 1920, 1080);
}

// A store on a virtual clock, with helpers for stored sessions and their folders.
class SessionStoreReviewEditsTest : public ::testing::Test {
protected:
    // The store is already built when this body runs. It shares the clock object, so it still sees
    // this date and later advances.
    SessionStoreReviewEditsTest() { clock->setDate(Date::fromTimeIntervalSince1970(1709665650.0)); }

    // A stored session with three raw segments and a valid AI result (two passages, a nugget).
    Session storedSession()
    {
        // The session is dated from the virtual clock, so the retention test can reach its expiry
        // exactly by advancing that clock.
        Session session(clock->date());
        session.speech = { Speech { 0, 2, "First part." }, Speech { 2, 4, "Second part." } };
        AINugget nugget { "Checkout fails", "The pay button does nothing.", { "Open cart", "Press pay" } };
        // The first passage differs from the raw speech on purpose: a test can then tell whether
        // an edit was checked against the raw or the presented text. The second is the same in
        // both.
        std::vector<Speech> passages { Speech { 0, 2, "First part, cleaned." }, Speech { 2, 4, "Second part." } };
        // The digest ties the AI result to this exact speech. Changing the speech afterwards makes
        // the summary invalid, so set the speech before this line.
        session.ai = AIResult(AIProcessing::digest(session.speech), AIOptions {}, passages, nugget, clock->date());
        // Creation leaves the stored session at revision 1, which several tests rely on. The
        // returned value is a plain copy and does not follow later changes in the store.
        store.create(session);
        return session;
    }

    Path folder(const Session& session) const { return store.directory(session.id); }

    void writeFile(const Path& path, std::string_view content = "jpeg")
    {
        files::writeFile(path, content, files::WriteOption::plain);
    }

    // Member order matters: the store's initialiser uses both the folder and the clock, so they
    // must be declared before it. Destruction runs in reverse, so the folder outlives the store.
    TemporaryDirectory temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SessionStore store { temp / "Sessions", clock };
};

} // namespace

TEST_F(SessionStoreReviewEditsTest, RenameTrimsAndLimitsTheTitle)
{
    Session session = storedSession();
    // When error is set, the title must be refused and stored is not looked at.
    struct Case {
        std::string title;
        std::optional<std::string> stored; // absent: cleared
        std::optional<Code> error;
    };
    // In UTF-8 this is three bytes, so 200 of them make 400 code points and 600 bytes. Such a
    // title is accepted, which shows that the limit of 200 counts characters, not code points or
    // bytes.
    const std::string decomposed = "e\u0301"; // one character of two code points
    // Trimming comes before the checks: a space, 200 letters and a space are 202 characters, yet
    // pass. Line breaks at the ends are trimmed away, but one between words is refused; an inner
    // tab is kept. A title of white space alone clears the stored one.
    const Case cases[] {
        { "  Checkout bug \t", "Checkout bug", {} },
        { "\n\r\nTitle\u2029", "Title", {} },
        { " \n\t ", std::nullopt, {} },
        { repeatedUnit(decomposed, 200), repeatedUnit(decomposed, 200), {} },
        { " " + repeatedUnit("x", 200) + " ", repeatedUnit("x", 200), {} },
        { repeatedUnit("x", 201), {}, Code::fileWriteInvalidFileName },
        { "Line one\nline two", {}, Code::fileWriteInvalidFileName },
        { "Line one\r\nline two", {}, Code::fileWriteInvalidFileName },
        { "Line one\u2028line two", {}, Code::fileWriteInvalidFileName },
        { "Tab\tinside", "Tab\tinside", {} },
    };
    // Carried through the loop as the expected value: a refused title leaves it alone, an accepted
    // one raises it by one. Clearing the title counts as a save too.
    std::int64_t revision = *store.revision(session.id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.error) {
            EXPECT_THROW_CASE(store.rename(session.id, c.title), CocoaError, code, *c.error);
            EXPECT_EQ(store.revision(session.id), revision) << "a refused title must not be saved";
            continue;
        }
        store.rename(session.id, c.title);
        EXPECT_EQ(store.revision(session.id), ++revision);
        EXPECT_EQ(store.load(session.id)->customTitle, c.stored);
    }
}

TEST_F(SessionStoreReviewEditsTest, RenameNeedsAnOwnedStoredSession)
{
    Session session = storedSession();
    EXPECT_THROW_CASE(store.rename(UUID::generate(), "Title"), CocoaError, code, Code::fileNoSuchFile);

    // A folder without a record.
    UUID unknown = UUID::generate();
    files::createDirectory(store.directory(unknown), files::IntermediateDirectories::require);
    EXPECT_THROW_CASE(store.rename(unknown, "Title"), CocoaError, code, Code::fileNoSuchFile);

    // A record whose folder was replaced by a link.
    files::moveItem(folder(session), temp / "moved");
    // The moved folder still holds a complete record, reachable through the link. The refusal
    // therefore comes from the folder being a link, not from missing data.
    std::filesystem::create_directory_symlink(temp / "moved", folder(session));
    EXPECT_THROW_CASE(store.rename(session.id, "Title"), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store.editingReviewText(session.id, "title", 0, "Checkout fails", "New"), CocoaError, code,
        Code::fileNoSuchFile);
}

// An edit names a field, an index, the text the editor showed and the new text. If the shown text
// no longer matches what the store presents, the edit is refused, so it cannot overwrite a change
// the editor has not seen.
TEST_F(SessionStoreReviewEditsTest, ReviewTextEditsAreGuardedByWhatTheEditorSaw)
{
    Session session = storedSession();
    struct Case {
        const char* name;
        std::string field;
        std::int64_t index;
        std::string expected;
        std::string text;
    };
    // Rows are built to fail for one reason. The fixture has two passages and two points, so index
    // 2 is the first one past the end, and the row for it repeats the last valid text. The "Title"
    // row has matching text and differs just in its capital letter.
    const Case refused[] {
        { "stale passage", "transcript", 0, "First part.", "New" }, // the raw text, not the presented one
        { "passage -1", "transcript", -1, "First part, cleaned.", "New" },
        { "passage at count", "transcript", 2, "Second part.", "New" },
        { "stale title", "title", 0, "Checkout broken", "New" },
        { "stale summary", "summary", 0, "Something else.", "New" },
        { "point -1", "point", -1, "Open cart", "New" },
        { "point at count", "point", 2, "Press pay", "New" },
        { "stale point", "point", 1, "Open cart", "New" },
        { "stale nugget", "nugget", 0, R"({"title":"Checkout fails","summary":"Other","points":[]})", "{}" },
        { "unknown field", "notes", 0, "", "New" },
        { "field names are exact", "Title", 0, "Checkout fails", "New" },
        { "text over 100,000 characters", "title", 0, "Checkout fails", repeatedUnit("x", 100001) },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_CASE(store.editingReviewText(session.id, c.field, c.index, c.expected, c.text), CocoaError,
            code, Code::fileWriteUnknown);
    }
    EXPECT_EQ(store.revision(session.id), 1) << "nothing is written";

    // The limit counts characters: 100,000 of two code points each pass.
    Session longTitle = store.editingReviewText(session.id, "title", 0, "Checkout fails", repeatedUnit("e\u0301", 100000));
    // size() counts bytes: 100,000 characters of three bytes each, one for the letter and two for
    // the accent.
    EXPECT_EQ(longTitle.editedNugget->title.size(), 300000u);

    // Expected texts compare canonically: a precomposed "é" matches a decomposed one.
    Session accented = session;
    // A saved edited summary takes the place of the AI one, so the expected point below is matched
    // against this text and not "Open cart".
    accented.editedNugget = AINugget { "Caf\u00e9", "", { "r\u00e9sum\u00e9" } };
    store.save(accented);
    Session edited = store.editingReviewText(session.id, "point", 0, "re\u0301sume\u0301", "Done");
    EXPECT_EQ(edited.editedNugget->points, std::vector<std::string> { "Done" });
}

TEST_F(SessionStoreReviewEditsTest, ReviewTextEditsChangeOnlyTheirFieldAndAreNotSaved)
{
    Session session = storedSession();
    const AINugget ai = *session.ai->nugget;

    // The first summary edit copies the whole AI summary and changes one part of it, so the
    // untouched parts must come along. The edited transcript stays absent.
    Session title = store.editingReviewText(session.id, "title", 0, "Checkout fails", "Pay button dead");
    EXPECT_EQ(title.editedNugget, (AINugget { "Pay button dead", ai.summary, ai.points }));
    EXPECT_EQ(title.editedSpeech, std::nullopt);

    // Starts again from the stored session: the title here is the AI's, not "Pay button dead",
    // because the previous edit was returned without being saved.
    Session summary = store.editingReviewText(session.id, "summary", 0, ai.summary, "Nothing happens.");
    EXPECT_EQ(summary.editedNugget, (AINugget { ai.title, "Nothing happens.", ai.points }));

    Session point = store.editingReviewText(session.id, "point", 1, "Press pay", "Press Pay now");
    EXPECT_EQ(point.editedNugget, (AINugget { ai.title, ai.summary, { "Open cart", "Press Pay now" } }));

    // Editing one passage stores the full list of presented passages. The first keeps its cleaned
    // text rather than falling back to the raw speech, and the times are unchanged.
    Session transcript = store.editingReviewText(session.id, "transcript", 1, "Second part.", "Second, edited.");
    EXPECT_EQ(transcript.editedSpeech,
        (std::vector<Speech> { Speech { 0, 2, "First part, cleaned." }, Speech { 2, 4, "Second, edited." } }));
    EXPECT_EQ(transcript.editedNugget, std::nullopt);

    // For this field both the expected and the new text are JSON of a whole summary, which is
    // replaced in one go.
    Session whole = store.editingReviewText(session.id, "nugget", 0, platform::writeJson(toJSON(ai)),
        R"({"title":"T","summary":"S","points":["P"]})");
    EXPECT_EQ(whole.editedNugget, (AINugget { "T", "S", { "P" } }));

    EXPECT_EQ(store.revision(session.id), 1);
    EXPECT_EQ(editedCoded(*store.load(session.id)), editedCoded(session));

    // Once saved, the edited summary is the base of the next edit.
    store.save(title);
    Session next = store.editingReviewText(session.id, "title", 0, "Pay button dead", "Again");
    EXPECT_EQ(next.editedNugget->title, "Again");
    // The AI title is still in the session, but the saved edit now hides it, so an editor still
    // showing it is out of date.
    EXPECT_THROW_CASE(store.editingReviewText(session.id, "title", 0, "Checkout fails", "Again"), CocoaError, code,
        Code::fileWriteUnknown);
}

TEST_F(SessionStoreReviewEditsTest, ReviewTextEditsOfSummariesNeedAValidSummary)
{
    Session session = storedSession();
    // A transcript edited since the AI run invalidates its summary, and no edited summary exists.
    Session changed = session;
    // The new speech no longer matches the digest in the AI result. The title edit below is
    // refused although its expected text equals the AI's title.
    changed.speech = { Speech { 0, 5, "Only raw." } };
    store.save(changed);
    EXPECT_THROW_CASE(store.editingReviewText(session.id, "title", 0, "Checkout fails", "New"), CocoaError, code,
        Code::fileWriteUnknown);
    // The transcript is presented from the raw speech then.
    Session transcript = store.editingReviewText(session.id, "transcript", 0, "Only raw.", "All");
    EXPECT_EQ(transcript.editedSpeech, (std::vector<Speech> { Speech { 0, 5, "All" } }));

    // Undecodable summaries fail with the decoder's error.
    Session restored = session;
    // Saving the original speech back makes the digest match again, so the two failures below come
    // from the JSON and not from an invalid summary.
    store.save(restored);
    // An expected text that cannot be decoded is reported as a JSON error, not as the stale-text
    // error that a readable but different summary gives.
    EXPECT_THROW_CASE(store.editingReviewText(session.id, "nugget", 0, "not json", "{}"), JsonError, kind,
        JsonError::Kind::dataCorrupted);
    // Here the expected summary matches and the replacement is at fault: it lacks "points", which
    // is required even if there are none.
    EXPECT_THROW_CASE(store.editingReviewText(session.id, "nugget", 0, platform::writeJson(toJSON(*session.ai->nugget)),
                          R"({"title":"T","summary":"S"})"),
        JsonError, kind, JsonError::Kind::keyNotFound);
}

TEST_F(SessionStoreReviewEditsTest, ReviewTextEditsEndWithTheRetention)
{
    Session session = storedSession(); // kept 30 days
    // 30 days are 2,592,000 seconds. At 2,591,999 the edit still passes; one second later it is
    // refused, so the retention period excludes its own end.
    clock->advance(30 * 86400s - 1s);
    EXPECT_NO_THROW(static_cast<void>(store.editingReviewText(session.id, "title", 0, "Checkout fails", "New")));
    clock->advance(1s); // the expiry itself is too late
    EXPECT_THROW_CASE(store.editingReviewText(session.id, "title", 0, "Checkout fails", "New"), CocoaError, code,
        Code::fileWriteUnknown);

    // A session kept without expiry stays editable.
    Session kept = session;
    // Zero days means no expiry, not immediate expiry. The save itself succeeds although the
    // stored session has expired by now.
    kept.retentionDays = 0;
    store.save(kept);
    clock->advance(3650 * 86400s);
    EXPECT_NO_THROW(static_cast<void>(store.editingReviewText(session.id, "title", 0, "Checkout fails", "New")));
}

TEST_F(SessionStoreReviewEditsTest, RemoveCaptureSavesEvenWhenNothingWasRemoved)
{
    Session session = storedSession();
    // Only b.jpg gets a file below. Removing a capture edits the record alone, so the images of
    // the others need not exist.
    session.captures = {
        Capture(1, std::nullopt, "a.jpg", CaptureKind::manual, 1, {}),
        Capture(2, std::nullopt, "b.jpg", CaptureKind::gesture, 1, {}),
        Capture(3, std::nullopt, "c.jpg", CaptureKind::manual, 1, {}),
    };
    store.save(session);
    writeFile(folder(session) / "b.jpg");

    Session removed = store.removeCapture(session.captures[1].id, session.id);
    ASSERT_EQ(removed.captures.size(), 2u);
    EXPECT_EQ(removed.captures[0].filename, "a.jpg");
    EXPECT_EQ(removed.captures[1].filename, "c.jpg");
    // Creation, the save above and the removal make three.
    EXPECT_EQ(store.revision(session.id), 3);
    EXPECT_EQ(editedCoded(*store.load(session.id)), editedCoded(removed));
    EXPECT_TRUE(files::fileExists(folder(session) / "b.jpg")) << "the image stays for undo";

    // An unknown capture is no error here, unlike in annotateCapture: the record is saved again
    // with the same content and the revision still rises.
    Session unchanged = store.removeCapture(UUID::generate(), session.id);
    EXPECT_EQ(editedCoded(unchanged), editedCoded(removed));
    EXPECT_EQ(store.revision(session.id), 4);

    // The capture id is a real one, but it belongs to another session. The session is looked up
    // first by its own id, and that lookup fails.
    EXPECT_THROW_CASE(store.removeCapture(session.captures[0].id, UUID::generate()), CocoaError, code,
        Code::fileNoSuchFile);
}

TEST_F(SessionStoreReviewEditsTest, AnnotateCaptureWritesADrawingAndCountsNumberedStrokes)
{
    Session session = storedSession();
    // A stroke drawn before any numbering: its capture has no numbered count, which the last part
    // of this test needs.
    std::vector<Point> earlier { Point { 1, 1, 0.5 } };
    session.captures = {
        Capture(1, std::nullopt, "a.jpg", CaptureKind::manual, 1, { earlier }),
        Capture(2, std::nullopt, "b.jpg", CaptureKind::gesture, 1, {}),
    };
    store.save(session);

    // The empty stroke in the middle separates two rules: it is stored with the others, giving
    // three strokes, but is skipped by the numbering, giving a count of two.
    const std::vector<std::vector<Point>> strokes { { Point { 0, 0, 1 }, Point { 5, 5, 1.1 } }, {},
        { Point { 9, 9, 2 } } };
    const std::vector<std::uint8_t> jpeg { 0xFF, 0xD8, 0xFF, 0xD9 };
    Session drawn = store.annotateCapture(session.captures[1].id, session.id, jpeg, strokes, true);

    const Capture& capture = drawn.captures[1];
    ASSERT_TRUE(capture.filename.starts_with("drawing-") && capture.filename.ends_with(".jpg"));
    // The prefix "drawing-" is 8 characters long and the text form of a UUID is 36, which leaves
    // ".jpg" as the rest.
    auto name = capture.filename.substr(8, 36);
    ASSERT_TRUE(UUID::fromString(name));
    EXPECT_EQ(UUID::fromString(name)->uuidString(), name) << "upper-case UUID text";
    EXPECT_EQ(files::readFile(folder(session) / capture.filename), jpeg);
    EXPECT_EQ(capture.kind, CaptureKind::drawing);
    EXPECT_EQ(capture.strokes, strokes) << "empty strokes are kept";
    EXPECT_EQ(capture.numberedStrokeCount, 2) << "only strokes with a point are numbered";
    EXPECT_EQ(editedCoded(*store.load(session.id)), editedCoded(drawn));

    // Drawing again appends, counts on, and gets a new image; the earlier one stays.
    Session again = store.annotateCapture(session.captures[1].id, session.id, jpeg, { { Point { 3, 3, 3 } } }, true);
    // The store adds to its saved capture, not to the caller's older copy: 2 numbered strokes plus
    // 1 make 3, and 3 stored strokes plus 1 make 4.
    EXPECT_EQ(again.captures[1].numberedStrokeCount, 3);
    EXPECT_EQ(again.captures[1].strokes.size(), 4u);
    EXPECT_NE(again.captures[1].filename, capture.filename);
    EXPECT_TRUE(files::fileExists(folder(session) / capture.filename));

    // Without numbering the count stays as it was, absent too.
    Session plain = store.annotateCapture(session.captures[0].id, session.id, jpeg, strokes, false);
    EXPECT_EQ(plain.captures[0].numberedStrokeCount, std::nullopt);
    // One earlier stroke plus three new ones, the empty one included. The earlier stroke stays
    // first.
    EXPECT_EQ(plain.captures[0].strokes.size(), 4u);
    EXPECT_EQ(plain.captures[0].strokes[0], earlier);
}

TEST_F(SessionStoreReviewEditsTest, AnnotateCaptureOfAnUnknownCaptureWritesNothing)
{
    Session session = storedSession();
    std::int64_t revision = *store.revision(session.id);
    EXPECT_THROW_CASE(store.annotateCapture(UUID::generate(), session.id, std::vector<std::uint8_t> { 1 }, {}, true),
        CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store.annotateCapture(UUID::generate(), UUID::generate(), std::vector<std::uint8_t> { 1 }, {}, true),
        CocoaError, code, Code::fileNoSuchFile);
    EXPECT_EQ(store.revision(session.id), revision);
    // The revision would not reveal an image written before the capture was looked up, so the
    // folder itself is searched for a leftover drawing.
    for (const auto& item : files::contentsOfDirectory(folder(session)))
        EXPECT_FALSE(item.filename().string().starts_with("drawing-")) << item;
}

TEST_F(SessionStoreReviewEditsTest, IncludeTurnsAKeyframeIntoACaptureInTimeOrder)
{
    Session session = storedSession();
    session.captures = {
        Capture(2, 4, "capture-1.jpg", CaptureKind::manual, 1, {}),
        Capture(5, std::nullopt, "capture-2.jpg", CaptureKind::gesture, 1, {}),
    };
    store.save(session);
    writeFile(folder(session) / "frames/000002.jpg");
    writeFile(folder(session) / "frames/000003.jpg");

    // The frame starts at 2, the same time as the first capture, and the other capture is at 5.
    // The new one must land between them, which checks both the ordering and the rule for equal
    // times.
    Session included = store.include(KeyframeInterval { frameSample("frames/000002.jpg", 2, 7), 3.5, 2 }, session.id);
    ASSERT_EQ(included.captures.size(), 3u);
    // Added after the capture that already had the same time.
    EXPECT_EQ(included.captures[0].filename, "capture-1.jpg");
    const Capture& added = included.captures[1];
    EXPECT_EQ(added.filename, "frames/000002.jpg");
    EXPECT_EQ(added.time, 2);
    EXPECT_EQ(added.endTime, 3.5);
    EXPECT_EQ(added.kind, CaptureKind::manual);
    EXPECT_EQ(added.displayID, 7u);
    EXPECT_TRUE(added.strokes.empty());
    // A capture made from a frame starts without marks: it inherits nothing from the neighbour
    // with the same time.
    EXPECT_FALSE(added.numberedStrokeCount || added.highlight || added.repeatedAt || added.aiSelected);
    EXPECT_NE(added.id, session.captures[0].id);
    EXPECT_EQ(included.captures[2].filename, "capture-2.jpg");
    EXPECT_EQ(editedCoded(*store.load(session.id)), editedCoded(included));
    std::int64_t revision = *store.revision(session.id);
    EXPECT_EQ(revision, 3);

    // The internal prompt names the new capture.
    std::string prompt = readText(folder(session) / "prompt.txt");
    EXPECT_NE(prompt.find("frames/000002.jpg"), std::string::npos) << prompt;

    // The same frame again changes nothing and saves nothing.
    files::removeItem(folder(session) / "prompt.txt");
    // The frame is recognised by its file, since the times given here are 9 to 10 instead of 2 to
    // 3.5. The prompt was deleted first so that a needless rewrite would show up as a new file.
    Session again = store.include(KeyframeInterval { frameSample("frames/000002.jpg", 9, 7), 10, 1 }, session.id);
    EXPECT_EQ(editedCoded(again), editedCoded(included));
    EXPECT_EQ(store.revision(session.id), revision);
    EXPECT_FALSE(files::fileExists(folder(session) / "prompt.txt"));

    // The error differs from the one for an unacceptable frame: fileNoSuchFile means the session
    // is missing, fileReadNoSuchFile means the frame is.
    EXPECT_THROW_CASE(store.include(KeyframeInterval { frameSample("frames/000003.jpg", 1), 2, 1 }, UUID::generate()),
        CocoaError, code, Code::fileNoSuchFile);
}

TEST_F(SessionStoreReviewEditsTest, IncludeAcceptsOnlyFramesInsideTheSession)
{
    Session session = storedSession();
    Path frames = folder(session) / "frames";
    writeFile(folder(session) / "keyframes.json", "{}");
    writeFile(frames / "000001.jpg");
    writeFile(temp / "outside.jpg");
    files::createDirectory(temp / "elsewhere", files::IntermediateDirectories::require);
    // Has the same name as the real frame, so a path through the linked folder leads to an
    // existing file and is refused for where it lies.
    writeFile(temp / "elsewhere/000001.jpg");
    std::filesystem::create_symlink(temp / "outside.jpg", frames / "escape.jpg");
    // A relative target is resolved from the folder that holds the link, here frames, and climbs
    // three levels from there.
    std::filesystem::create_symlink("../../../outside.jpg", frames / "relative.jpg");
    std::filesystem::create_symlink("000001.jpg", frames / "alias.jpg");
    std::filesystem::create_symlink("missing.jpg", frames / "dangling.jpg");
    std::filesystem::create_directory_symlink(temp / "elsewhere", frames / "sub");

    // Being present on disk is not enough. A path must name a file under frames, relative to the
    // session folder, and must still lie inside that folder once links are followed.
    const char* refused[] {
        "keyframes.json", // exists, but not a frame
        "frames/../keyframes.json",
        "frames/000001.jpg/..",
        "frames/missing.jpg",
        "frames/escape.jpg", // a link out of the session folder
        "frames/relative.jpg",
        "frames/dangling.jpg",
        "frames/sub/000001.jpg", // through a linked folder
        "/frames/000001.jpg",
    };
    for (const char* file : refused) {
        SCOPED_TRACE(file);
        EXPECT_THROW_CASE(store.include(KeyframeInterval { frameSample(file, 1), 2, 1 }, session.id), CocoaError,
            code, Code::fileReadNoSuchFile);
    }
    EXPECT_EQ(store.revision(session.id), 1);

    // A link that stays inside the session folder is a frame like any other.
    Session included = store.include(KeyframeInterval { frameSample("frames/alias.jpg", 1), 2, 1 }, session.id);
    ASSERT_EQ(included.captures.size(), 1u);
    // The capture keeps the path it was given and not the file the link points to.
    EXPECT_EQ(included.captures[0].filename, "frames/alias.jpg");

    // A frames folder replaced by a link to another folder offers nothing.
    files::removeItem(frames);
    // The target holds a 000001.jpg, so the name can be found, yet the frames folder now leads out
    // of the session.
    std::filesystem::create_directory_symlink(temp / "elsewhere", frames);
    EXPECT_THROW_CASE(store.include(KeyframeInterval { frameSample("frames/000001.jpg", 1), 2, 1 }, session.id),
        CocoaError, code, Code::fileReadNoSuchFile);
}

TEST_F(SessionStoreReviewEditsTest, CaptureEditsKeepTheExportFolderInStep)
{
    // Attached before the session is created, so the session has its export folder from the start.
    // The fixed time zone keeps the result independent of the machine's own setting.
    store.setExports(std::make_shared<SessionExports>(temp / "Save", temp / "Fallback",
        [](const Path&) { return true; }, SessionExports::PrepareRoot {},
        [] { return *platform::TimeZone::named("UTC"); }));
    Session session = storedSession();
    Path screenshots = store.resultDirectory(session.id) / "Screenshots";
    // The space after \xE0 is needed: a hex escape takes in as many hex digits as follow, and the
    // "f" of "frame" is one.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 frame";
    writeFile(folder(session) / "frames/000001.jpg", jpeg);
    ASSERT_TRUE(files::contentsOfDirectory(screenshots).empty());

    Session included = store.include(KeyframeInterval { frameSample("frames/000001.jpg", 65), 70, 1 }, session.id);
    // The exported name comes from the capture's time in minutes and seconds: 65 seconds is 1
    // minute and 5 seconds, so 01_05.
    EXPECT_EQ(readText(screenshots / "01_05.jpg"), jpeg);

    Session drawn = store.annotateCapture(included.captures[0].id, session.id,
        std::vector<std::uint8_t> { 0xFF, 0xD8, 0xFF, 0xD9 }, {}, false);
    // Drawing gives the capture a new image file in the session folder, but its time is unchanged,
    // so the export keeps its name and has its content replaced.
    EXPECT_EQ(files::readFile(screenshots / "01_05.jpg"), (std::vector<std::uint8_t> { 0xFF, 0xD8, 0xFF, 0xD9 }));

    static_cast<void>(store.removeCapture(drawn.captures[0].id, session.id));
    // The exported copy goes with the capture, whereas the image in the session folder is kept for
    // undo.
    EXPECT_TRUE(files::contentsOfDirectory(screenshots).empty());
}
