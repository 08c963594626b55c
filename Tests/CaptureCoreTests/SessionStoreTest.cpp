/*
 * Runs a SessionStore against a real temporary folder and checks that the traces of a session stay
 * in step: its folder, its database row and, with an export writer attached, its export folder.
 * The fixture opens the store on the first call of store(), so a test can arrange files or switch
 * the file-system user beforehand. Several tests then remove a folder, withhold write permission
 * or put a link in its place, and check both the error code and what is left behind. Creation
 * dates and sweep times come from a clock advanced by hand, which makes expiry, list order and
 * export folder names exact.
 */
#include "CaptureCore/Session/SessionStore.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Session/SessionDatabase.h"
#include "CaptureCore/Session/SessionExports.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/fsuid.h>
#include <unistd.h>

using namespace orvek;
namespace files = orvek::platform::files;
using orvek::platform::CocoaError;
using orvek::platform::Date;
using orvek::platform::ManualClock;
using orvek::platform::TimeZone;
using orvek::platform::UUID;
using orvek::testing::TemporaryDirectory;
using Code = CocoaError::Code;
using Path = std::filesystem::path;
using namespace std::chrono_literals;

using orvek::testing::readText;
using orvek::testing::writeText;
using orvek::testing::listing;

namespace {

// A retention day is a flat 86,400 seconds, not a calendar day.
constexpr auto day = std::chrono::seconds(86400);

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as existing. std::filesystem::exists on the bare path would report it as absent and hide a
// leftover.
bool itemExists(const Path& path)
{
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Permission bits do not bind the superuser. While an instance lives, file access of this thread
// is checked as an ordinary user's, to whom the given folder and everything in it is handed
// first, so that a folder without write permission really cannot be changed.
class OrdinaryFileSystemUser {
public:
    // Does nothing unless the process is root, since other users are already bound by permission
    // bits. Ownership is changed first and the identity last, because handing files to another
    // user needs the privilege that the switch gives up. On Linux, moving the file-system user id
    // away from 0 also drops the capabilities that override permission bits.
    explicit OrdinaryFileSystemUser(const Path& tree)
    {
        if (::geteuid() != 0)
            return;
        constexpr uid_t nobody = 65534;
        // The recursive iterator below yields the contents of the tree but not the tree itself, so
        // the top folder is handed over separately. lchown changes a link and not its target,
        // which keeps the change inside the tree.
        if (::lchown(tree.c_str(), nobody, nobody) != 0)
            throw std::runtime_error("lchown failed");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
            if (::lchown(entry.path().c_str(), nobody, nobody) != 0)
                throw std::runtime_error("lchown failed");
        }
        ::setfsgid(nobody);
        ::setfsuid(nobody);
        // Set only after the switch. If lchown fails above, the constructor throws, the destructor
        // does not run, and there is no identity to restore.
        m_switched = true;
    }
    // The file-system ids belong to the calling thread alone, so an instance must be destroyed on
    // the thread that built it.
    ~OrdinaryFileSystemUser()
    {
        if (m_switched) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    // A copy would carry m_switched along and bring the superuser back while the other instance is
    // still alive.
    OrdinaryFileSystemUser(const OrdinaryFileSystemUser&) = delete;
    OrdinaryFileSystemUser& operator=(const OrdinaryFileSystemUser&) = delete;

private:
    bool m_switched = false;
};

// A store at <temp>/Sessions, a virtual clock for creation and sweep times, and an export writer
// on <temp>/Save and <temp>/Fallback for the tests that attach one.
class SessionStoreTest : public ::testing::Test {
protected:
    // 1709665650 is 2024-03-05 19:07:30 UTC. The export tests depend on it, since they expect a
    // folder named "2024-03-05 7.07 PM".
    SessionStoreTest() { clock->setDate(Date::fromTimeIntervalSince1970(1709665650.0)); }

    SessionStore& store()
    {
        if (!m_store)
            m_store = std::make_unique<SessionStore>(temp / "Sessions");
        return *m_store;
    }

    // The time zone is pinned to UTC so that export folder names do not depend on the machine. A
    // test passes prepareRoot when it wants to make the preparation of the save folder fail.
    std::shared_ptr<SessionExports> makeExports(SessionExports::PrepareRoot prepareRoot = {})
    {
        return std::make_shared<SessionExports>(
            temp / "Save", temp / "Fallback", [](const Path&) { return true; }, std::move(prepareRoot),
            [] { return *TimeZone::named("UTC"); });
    }

    // The creation date comes from the virtual clock: advancing it between two calls decides their
    // order in lists, and not advancing it gives both the same date.
    Session newSession(std::int64_t retentionDays = 30)
    {
        Session session(clock->date());
        session.retentionDays = retentionDays;
        return session;
    }

    // A real folder elsewhere, reached through a link named like the session in the root.
    Path linkSessionFolder(const UUID& id)
    {
        // The name in the root must be free, because creating a link fails on an existing entry,
        // so a caller removes the real session folder first. The link's target is returned so that
        // the test can check that it was left alone.
        Path elsewhere = temp / "elsewhere";
        files::createDirectory(elsewhere / "frames", files::IntermediateDirectories::create);
        std::filesystem::create_directory_symlink(elsewhere, store().directory(id));
        return elsewhere;
    }

    TemporaryDirectory temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

private:
    // Members are destroyed in reverse order, so the store, declared last, goes before the
    // temporary folder it works in.
    std::unique_ptr<SessionStore> m_store;
};

// Sessions are compared through their coded form, so one equality check covers what is stored,
// nested records included.
platform::Json coded(const Session& session)
{
    return toJSON(session);
}

// Frame 1 gets the file name "frames/000001.jpg". The cluster stays empty for frames of the log
// and is given for frames of a cluster index.
FrameSample frame(int number, double time, std::uint32_t display, std::optional<std::int64_t> cluster = {})
{
    // Even the longest int needs no more than 22 characters and the terminator here.
    char file[32];
    std::snprintf(file, sizeof file, "frames/%06d.jpg", number);
    return FrameSample(time, file, display, false, 1920, 1080, cluster);
}

// Writes one JSON object per line, in the order of the samples.
void writeFrameLog(const Path& folder, const std::vector<FrameSample>& samples)
{
    std::string log;
    for (const auto& sample : samples)
        log += platform::writeJson(toJSON(sample)) + "\n";
    writeText(folder / "frames.jsonl", log);
}

// Unlike the log, the index is a single JSON value that holds its version beside the frames. Both
// are parameters so that a test can write an index that does not match the log.
void writeClusterIndex(const Path& folder, std::int64_t version, const std::vector<FrameSample>& frames)
{
    writeText(folder / "frame-clusters.json", platform::writeJson(toJSON(FrameTimeline::ClusterIndex { version, frames })));
}

} // namespace

TEST_F(SessionStoreTest, OpeningResolvesTheRootAndMakesItPrivate)
{
    files::createDirectory(temp / "real", files::IntermediateDirectories::require);
    std::filesystem::create_directory_symlink(temp / "real", temp / "link");

    // The path runs through a link and a folder "x" that does not exist. The link is replaced by
    // its target and "x/.." cancels out, which leaves real/Sessions.
    SessionStore store(temp / "link/x/../Sessions");
    EXPECT_EQ(store.root(), temp / "real/Sessions");
    EXPECT_EQ(files::attributesOfItem(store.root()).posixPermissions, 0700u);
    EXPECT_EQ(store.databaseURL(), temp / "real/Sessions/sessions.sqlite");
    EXPECT_TRUE(files::fileExists(store.databaseURL()));
    EXPECT_EQ(store.count(), 0);

    // The folder name is the upper-case form of the id, although the id is parsed from lower case
    // here.
    auto id = *UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(store.directory(id), temp / "real/Sessions/E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // An existing root is accepted as it is.
    files::setPosixPermissions(store.root(), 0750);
    SessionStore again(temp / "real/Sessions");
    EXPECT_EQ(files::attributesOfItem(again.root()).posixPermissions, 0750u);
}

TEST_F(SessionStoreTest, CreateSaveLoadAndList)
{
    Session older = newSession();
    older.state = "ready";
    older.speech = { Speech { 0, 2, "Hello there" } };
    store().create(older);

    Path folder = store().directory(older.id);
    EXPECT_EQ(files::attributesOfItem(folder).posixPermissions, 0700u);
    EXPECT_EQ(listing(folder), std::vector<std::string> { "frames" });
    EXPECT_TRUE(listing(folder / "frames").empty());
    // Creation gives revision 1 and each save adds one, so the two saves below end at 3. The
    // refused second creation must leave it at 1.
    EXPECT_EQ(store().revision(older.id), 1);
    EXPECT_TRUE(store().contains(older.id));

    // A second creation of the same session changes nothing.
    EXPECT_THROW_CASE(store().create(older), CocoaError, code, Code::fileWriteFileExists);
    EXPECT_EQ(store().revision(older.id), 1);

    older.customTitle = "Checkout bug";
    store().save(older);
    older.duration = 42;
    store().save(older);
    EXPECT_EQ(store().revision(older.id), 3);
    auto loaded = store().load(older.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(coded(*loaded), coded(older));

    // Ten seconds make the second session strictly newer; load() and summaries() both put the
    // newest first.
    clock->advance(10s);
    Session newer = newSession();
    store().create(newer);

    EXPECT_EQ(store().count(), 2);
    auto all = store().load();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, newer.id);
    EXPECT_EQ(all[1].id, older.id);
    auto rows = store().summaries(10, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, newer.id);
    EXPECT_EQ(rows[1].title, "Checkout bug");
    EXPECT_EQ(store().summary(older.id)->duration, 42);

    // A record whose folder has gone is not loaded, listed as a session, or contained.
    files::removeItem(store().directory(newer.id));
    EXPECT_EQ(store().load(newer.id), std::nullopt);
    EXPECT_FALSE(store().contains(newer.id));
    EXPECT_EQ(store().load().size(), 1u);
    EXPECT_FALSE(store().contains(UUID::generate()));
    EXPECT_EQ(store().load(UUID::generate()), std::nullopt);
}

// load() derives two values from files beside the record: missing capture ends from the frame log,
// and the keyframe count from the cluster index when it matches that log. The stored count is 7,
// which the index would not give, so the result shows which source was used.
TEST_F(SessionStoreTest, LoadRefreshesKeyframesAndCaptureEndsFromTheFrameLog)
{
    // Display 1 from 0 s to 4 s, display 2 from 4 s to the end at 6 s; three scenes once clustered.
    const std::vector<FrameSample> log { frame(0, 0, 1), frame(1, 2, 1), frame(2, 4, 2) };
    // Ids repeat between displays: 1 and 2 on display 1 and another 1 on display 2 are three
    // scenes, hence a count of 3.
    const std::vector<FrameSample> clustered { frame(0, 0, 1, 1), frame(1, 2, 1, 2), frame(2, 4, 2, 1) };

    Session session = newSession();
    session.endedAt = clock->date();
    // The duration closes the last interval: display 2 has no later frame after 4 s, so its
    // interval is [4, 6].
    session.duration = 6;
    session.keyframeCount = 7;
    session.captures = {
        Capture(4, std::nullopt, "a.jpg", CaptureKind::manual, 1, {}), // exactly at the end of [0, 4]
        Capture(5, std::nullopt, "b.jpg", CaptureKind::manual, 1, {}), // no interval of display 1
        Capture(5, std::nullopt, "c.jpg", CaptureKind::gesture, 2, {}),
        Capture(1, 9.5, "d.jpg", CaptureKind::drawing, 1, {}), // keeps its own end
        Capture(1, std::nullopt, "e.jpg", CaptureKind::manual, 3, {}), // a display without frames
    };
    store().create(session);
    Path folder = store().directory(session.id);
    writeFrameLog(folder, log);

    // The index is used in the first case, with version 14 and as many frames as the log. Version
    // 13, or 2 frames against 3 in the log, leaves the stored count of 7.
    struct Case {
        const char* name;
        std::optional<std::int64_t> indexVersion;
        std::vector<FrameSample> indexFrames;
        std::int64_t keyframeCount;
    };
    const Case cases[] = {
        { "current index", 14, clustered, 3 },
        { "older index", 13, clustered, 7 },
        { "index one frame short", 14, { clustered[0], clustered[1] }, 7 },
        { "no index", std::nullopt, {}, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the index of the previous case. On the first pass there is none, which
        // std::filesystem::remove accepts without an error.
        std::filesystem::remove(folder / "frame-clusters.json");
        if (c.indexVersion)
            writeClusterIndex(folder, *c.indexVersion, c.indexFrames);
        auto loaded = store().load(session.id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->keyframeCount, c.keyframeCount);
        std::vector<std::optional<double>> ends;
        for (const auto& capture : loaded->captures)
            ends.push_back(capture.endTime);
        // The ends are equal in the four cases because they come from the log and not from the
        // index. Capture "a" at 4 s still belongs to [0, 4] and ends at 4; "c" at 5 s lies in [4,
        // 6] and ends at 6.
        EXPECT_EQ(ends, (std::vector<std::optional<double>> { 4.0, std::nullopt, 6.0, 9.5, std::nullopt }));
    }
    // Nothing is written back.
    EXPECT_EQ(store().summary(session.id)->keyframeCount, 7);

    // Without a readable frame log the stored values stay.
    writeText(folder / "frames.jsonl", "not json\n");
    EXPECT_EQ(coded(*store().load(session.id)), coded(session));

    // A recording that has not ended is returned exactly as stored, frame log or not.
    writeFrameLog(folder, log);
    writeClusterIndex(folder, 14, clustered);
    // Log and index are both valid again and would give 3 keyframes, so the missing end date alone
    // is what keeps the stored 7.
    session.endedAt.reset();
    store().save(session);
    EXPECT_EQ(coded(*store().load(session.id)), coded(session));
}

TEST_F(SessionStoreTest, SweepDeletesExpiredSessionsByTheGivenTime)
{
    Session oneDay = newSession(1);
    Session week = newSession(7);
    Session forever = newSession(0);
    Session recording = newSession(1);
    for (const auto* session : { &oneDay, &week, &forever, &recording })
        store().create(*session);

    // At 86,399 s after creation nothing is due yet, not even the one-day sessions.
    clock->advance(day - 1s);
    store().sweep(clock->date(), {});
    EXPECT_EQ(store().count(), 4);

    // Expiry is inclusive; the session being recorded is never swept.
    clock->advance(1s);
    // At exactly 86,400 s both one-day sessions are due, and only the exclusion keeps the second
    // one.
    store().sweep(clock->date(), { recording.id });
    EXPECT_FALSE(store().contains(oneDay.id));
    EXPECT_FALSE(itemExists(store().directory(oneDay.id)));
    EXPECT_TRUE(store().contains(recording.id));
    EXPECT_TRUE(store().contains(week.id));

    // A hundred years of 365 days later, a session survives by a retention of 0 days or by the
    // exclusion, which leaves two.
    clock->advance(day * 36500);
    store().sweep(clock->date(), { recording.id });
    EXPECT_FALSE(store().contains(week.id));
    EXPECT_TRUE(store().contains(forever.id));
    EXPECT_EQ(store().count(), 2);
}

// A deletion that fails leaves a mark on the session, and later sweeps treat a marked session as
// due whatever its retention says.
TEST_F(SessionStoreTest, AFailedRemovalIsFinishedByALaterSweep)
{
    // Built before the first call of store(), so the root, the database and the session folders
    // are also created by the ordinary user. As a local it ends before the fixture's members,
    // which are then destroyed with the original rights.
    OrdinaryFileSystemUser user(temp.path());
    // Ids in the order the sweep tries them, so that the failure comes before the other session.
    Session stuck = newSession(30);
    stuck.id = *UUID::fromString("00000000-0000-4000-8000-000000000001");
    Session expiring = newSession(1);
    expiring.id = *UUID::fromString("FFFFFFFF-0000-4000-8000-000000000001");
    store().create(stuck);
    store().create(expiring);
    Path folder = store().directory(stuck.id);

    // Mode 0500 allows reading the folder but not removing entries from it, so the "frames" folder
    // inside cannot be deleted.
    files::setPosixPermissions(folder, 0500);
    EXPECT_THROW_CASE(store().delete_(stuck.id), CocoaError, code, Code::fileWriteNoPermission);
    EXPECT_TRUE(store().contains(stuck.id));

    // The sweep tries every due session and reports the first failure afterwards.
    clock->advance(day);
    // Both sessions are due: "stuck" by its mark after 1 of its 30 days, "expiring" by age after
    // exactly one day. "stuck" fails first, yet "expiring" must be gone afterwards.
    EXPECT_THROW_CASE(store().sweep(clock->date(), {}), CocoaError, code, Code::fileWriteNoPermission);
    EXPECT_FALSE(store().contains(expiring.id));
    EXPECT_TRUE(store().contains(stuck.id));

    // Once the folder can be removed, the pending deletion is finished although the session has
    // not expired, but never while the session is excluded.
    files::setPosixPermissions(folder, 0700);
    store().sweep(clock->date(), { stuck.id });
    EXPECT_TRUE(store().contains(stuck.id));
    store().sweep(clock->date(), {});
    EXPECT_EQ(store().count(), 0);
    EXPECT_FALSE(itemExists(folder));

    // A pending mark survives a save until the sweep.
    Session saved = newSession(30);
    store().create(saved);
    files::setPosixPermissions(store().directory(saved.id), 0500);
    EXPECT_THROW(store().delete_(saved.id), CocoaError);
    files::setPosixPermissions(store().directory(saved.id), 0700);
    store().save(saved);
    // The clock has not moved since this 30-day session was created, so its mark is the only
    // reason for the sweep to remove it.
    store().sweep(clock->date(), {});
    EXPECT_FALSE(store().contains(saved.id));
}

// The response depends on the kind of call: the writing methods report fileNoSuchFile, the
// removing ones fileReadNoPermission, the queries find nothing, and clearProcessing returns
// quietly.
TEST_F(SessionStoreTest, ALinkNamedLikeASessionIsNeverTreatedAsOne)
{
    Session session = newSession();
    store().create(session);
    store().markProcessing(session.id, { '{', '}' });
    Path folder = store().directory(session.id);

    // The folder is replaced by a link to a folder that looks like a session folder.
    files::removeItem(folder);
    Path elsewhere = linkSessionFolder(session.id);
    // If processingPayload or unfinishedProcessing followed the link, this marker would make the
    // session show up in their results.
    writeText(elsewhere / "processing.json", "{}");

    EXPECT_THROW_CASE(store().saveMetadata(session), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store().save(session), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store().publish(session), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store().markProcessing(session.id, {}), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store().writeInternalPrompt(session, Output::Preparation::complete), CocoaError, code,
        Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store().delete_(session.id), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_THROW_CASE(store().removeFromApp(session.id), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_EQ(store().load(session.id), std::nullopt);
    EXPECT_TRUE(store().load().empty());
    EXPECT_FALSE(store().contains(session.id));
    EXPECT_EQ(store().processingPayload(session.id), std::nullopt);
    EXPECT_TRUE(store().unfinishedProcessing().empty());
    store().clearProcessing(session.id);

    // Nothing behind the link was touched, and the index row is still there.
    EXPECT_EQ(listing(elsewhere), (std::vector<std::string> { "frames", "processing.json" }));
    // Still 1, so the refused saves above must fail before they raise the revision.
    EXPECT_EQ(store().revision(session.id), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(folder));

    // A plain file of that name is not a session folder either.
    files::removeItem(folder);
    writeText(folder, "x");
    EXPECT_THROW_CASE(store().saveMetadata(session), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_THROW_CASE(store().delete_(session.id), CocoaError, code, Code::fileReadNoPermission);
}

// The two removals differ when the folder is absent: removeFromApp refuses and keeps the row,
// while delete_ takes the folder as already gone and drops the row. Repeating delete_ without
// folder or row is accepted.
TEST_F(SessionStoreTest, DeletingAMissingFolderOnlyDropsTheRow)
{
    Session session = newSession();
    store().create(session);
    files::removeItem(store().directory(session.id));
    EXPECT_THROW_CASE(store().removeFromApp(session.id), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_EQ(store().revision(session.id), 1);

    store().delete_(session.id);
    EXPECT_EQ(store().revision(session.id), std::nullopt);
    store().delete_(session.id); // nothing left to do
}

TEST_F(SessionStoreTest, ProcessingMarkersKeepTheirBytes)
{
    Session older = newSession();
    clock->advance(5s);
    Session newer = newSession();
    Session idle = newSession();
    for (const auto* session : { &older, &newer, &idle })
        store().create(*session);

    // The payload holds a zero byte and bytes that are not valid UTF-8, so handling it as text
    // would cut or change it.
    const SessionStore::ProcessingPayload payload { 0x00, 0xFF, '{', 0x80, '\n' };
    store().markProcessing(older.id, payload);
    store().markProcessing(newer.id, { '1' });
    // A second mark replaces the first, and the listing below shows a single processing.json with
    // no temporary file beside it.
    store().markProcessing(newer.id, { '2' });
    EXPECT_EQ(store().processingPayload(older.id), payload);
    EXPECT_EQ(store().processingPayload(newer.id), (SessionStore::ProcessingPayload { '2' }));
    EXPECT_EQ(store().processingPayload(idle.id), std::nullopt);
    EXPECT_EQ(listing(store().directory(newer.id)), (std::vector<std::string> { "frames", "processing.json" }));

    auto unfinished = store().unfinishedProcessing();
    ASSERT_EQ(unfinished.size(), 2u);
    // Newest first. "idle" was created at the same time as "newer" but has no marker, so it is
    // left out.
    EXPECT_EQ(unfinished[0], newer.id);
    EXPECT_EQ(unfinished[1], older.id);

    store().clearProcessing(newer.id);
    // Clearing may be repeated and accepts an unknown id, whereas marking needs an existing
    // session folder and throws without one.
    store().clearProcessing(newer.id);
    store().clearProcessing(UUID::generate());
    EXPECT_EQ(store().processingPayload(newer.id), std::nullopt);
    EXPECT_EQ(store().unfinishedProcessing(), std::vector<UUID> { older.id });

    EXPECT_THROW_CASE(store().markProcessing(UUID::generate(), payload), CocoaError, code, Code::fileNoSuchFile);
}

TEST_F(SessionStoreTest, ResultsLiveInTheSessionFolderWithoutAnExportWriter)
{
    Session voice = newSession();
    voice.speech = { Speech { 1, 2, "Please fix the login page." } };
    store().create(voice);
    Path folder = store().directory(voice.id);

    EXPECT_EQ(store().resultDirectory(voice.id), folder);
    EXPECT_EQ(store().movieName(voice), "walkthrough.mp4");
    EXPECT_EQ(store().resultPromptURL(voice.id), folder / "prompt.txt");
    EXPECT_EQ(store().pointerPrompt(voice),
        "I recorded a voice message for you with Orvek. Everything you need is in this file:\n\n"
            + (folder / "prompt.txt").string() + "\n\nRead it and carry out what it asks.");
    // The copy keeps the id and is never stored. The wording follows the frame count of the record
    // passed in: 0 frames make a voice message, 1 frame a video message.
    Session screen = voice;
    screen.frameCount = 1;
    EXPECT_TRUE(store().pointerPrompt(screen).starts_with("I recorded a video message"));

    Output::Preparation preparing { Output::Preparation::Stage::raw, Output::Preparation::Stage::pending,
        Output::Preparation::Stage::pending };
    store().writeInternalPrompt(voice, preparing);
    std::string prompt = readText(folder / "prompt.txt");
    EXPECT_EQ(prompt, store().resultText(voice, preparing));
    EXPECT_TRUE(prompt.starts_with("Status: preparing. Transcript: raw."));
    EXPECT_NE(prompt.find("Session folder: " + folder.string()), std::string::npos);
    EXPECT_NE(prompt.find("Please fix the login page."), std::string::npos);

    store().writeInternalPrompt(voice, Output::Preparation::complete);
    EXPECT_TRUE(readText(folder / "prompt.txt").starts_with("Status: complete."));
    // Written by rename: no temporary file stays behind.
    EXPECT_EQ(listing(folder), (std::vector<std::string> { "frames", "prompt.txt" }));
}

// create and save bring the export folder up to date, but saveMetadata does not. The movie shows
// the difference: it is still missing after saveMetadata and is there after save.
TEST_F(SessionStoreTest, AnExportWriterKeepsTheExportFolderInStep)
{
    store().setExports(makeExports());
    Session session = newSession();
    session.frameCount = 3;
    store().create(session);
    Path folder = store().directory(session.id);
    Path exported = temp / "Save" / "2024-03-05 7.07 PM";

    // Created and published once: the prompt page is there, the movie not yet.
    ASSERT_TRUE(files::fileExists(folder / "export-location.json"));
    EXPECT_EQ(listing(exported), (std::vector<std::string> { "Keyframes", "Prompt.html", "Screenshots" }));
    writeText(folder / "walkthrough.mp4", "movie");
    store().saveMetadata(session);
    EXPECT_FALSE(itemExists(exported / "Recording.mp4"));
    store().save(session);
    EXPECT_EQ(readText(exported / "Recording.mp4"), "movie");
    store().publish(session);
    // Creation counts 1 and save adds 1, so saveMetadata and publish together add only one more.
    EXPECT_EQ(store().revision(session.id), 3);
    EXPECT_EQ(store().resultDirectory(session.id), exported);
    EXPECT_EQ(store().movieName(session), "Recording.mp4");
    EXPECT_EQ(store().resultPromptURL(session.id), exported / "Prompt.html");
    EXPECT_NE(store().pointerPrompt(session).find((exported / "Prompt.html").string()), std::string::npos);

    // The internal prompt stays in the session folder but describes the export folder.
    store().writeInternalPrompt(session, Output::Preparation::complete);
    EXPECT_NE(readText(folder / "prompt.txt").find("Session folder: " + exported.string()), std::string::npos);

    // A second session of the same minute; removed from the app, its export folder stays.
    Session kept = newSession();
    // The clock has not moved, so the name of the minute is already taken and the folder gets the
    // suffix "(2)".
    store().create(kept);
    Path keptExport = temp / "Save" / "2024-03-05 7.07 PM (2)";
    EXPECT_EQ(store().resultDirectory(kept.id), keptExport);
    store().removeFromApp(kept.id);
    EXPECT_FALSE(store().contains(kept.id));
    EXPECT_FALSE(itemExists(store().directory(kept.id)));
    EXPECT_TRUE(files::fileExists(keptExport));

    // A marker that cannot be decoded counts as no export.
    std::string marker = readText(folder / "export-location.json");
    writeText(folder / "export-location.json", "{");
    EXPECT_EQ(store().resultDirectory(session.id), folder);
    EXPECT_EQ(store().movieName(session), "walkthrough.mp4");
    EXPECT_EQ(store().resultPromptURL(session.id), folder / "prompt.txt");
    writeText(folder / "export-location.json", marker);

    store().delete_(session.id);
    EXPECT_FALSE(itemExists(folder));
    EXPECT_FALSE(itemExists(exported));
    EXPECT_EQ(store().count(), 0);
}

TEST_F(SessionStoreTest, DeletingAMissingFolderLeavesTheExportFolder)
{
    store().setExports(makeExports());
    Session session = newSession();
    store().create(session);
    // The path is read while the session folder exists: export-location.json lies in that folder,
    // and once it is gone nothing leads from the session to its export folder. That is why delete_
    // leaves the export behind.
    Path exported = store().resultDirectory(session.id);
    files::removeItem(store().directory(session.id));

    store().delete_(session.id);
    EXPECT_EQ(store().revision(session.id), std::nullopt);
    EXPECT_TRUE(files::fileExists(exported));
}

TEST_F(SessionStoreTest, CreateTakesBackWhatItMadeWhenTheExportFails)
{
    bool refuse = true;
    // "refuse" is captured by reference, so clearing it later changes the writer already attached.
    // The callback throws before it makes the folder, which is why Save must not exist after the
    // failure.
    store().setExports(makeExports([&refuse](const Path& folder) {
        if (refuse)
            throw CocoaError(Code::fileWriteNoPermission, folder);
        files::createDirectory(folder, files::IntermediateDirectories::create);
    }));
    Session session = newSession();
    EXPECT_THROW_CASE(store().create(session), CocoaError, code, Code::fileWriteNoPermission);
    EXPECT_FALSE(itemExists(store().directory(session.id)));
    EXPECT_EQ(store().revision(session.id), std::nullopt);
    EXPECT_FALSE(itemExists(temp / "Save"));

    // The same session can be created once the save folder works.
    refuse = false;
    store().create(session);
    EXPECT_EQ(store().revision(session.id), 1);
}

TEST_F(SessionStoreTest, CreateTakesBackWhatItMadeWhenThePublicationFails)
{
    store().setExports(makeExports());
    writeText(temp / "outside.jpg", "not ours");
    Session session = newSession();
    // Seen from Sessions/<id>, two levels up is the temporary folder, so the path leads to the
    // existing outside.jpg. The failure therefore comes from leaving the session folder and not
    // from a missing file.
    session.captures = { Capture(1, std::nullopt, "../../outside.jpg", CaptureKind::manual, 1, {}) };

    EXPECT_THROW_CASE(store().create(session), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_FALSE(itemExists(store().directory(session.id)));
    EXPECT_EQ(store().revision(session.id), std::nullopt);
    // Save itself stays, but the export folder begun for this session must be gone from it.
    EXPECT_TRUE(listing(temp / "Save").empty());
}
