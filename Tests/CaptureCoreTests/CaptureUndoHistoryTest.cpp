#include "CaptureCore/Session/CaptureUndoHistory.h"

#include "CaptureCore/Session/SessionExports.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/TimeZone.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvek;
namespace files = orvek::platform::files;
using orvek::platform::CocoaError;
using orvek::platform::JsonError;
using orvek::platform::UUID;
using orvek::testing::TemporaryDirectory;
using Code = CocoaError::Code;
using Path = std::filesystem::path;
using UndoError = CaptureUndoHistory::UndoError;

namespace {

std::string codedCaptures(const std::vector<Capture>& captures)
{
    return platform::writeJson(platform::encodeJson(captures));
}

// A stored session whose capture edits go through the store the way the review makes them: load,
// edit, record the states before and after.
class CaptureUndoHistoryTest : public ::testing::Test {
protected:
    CaptureUndoHistoryTest()
    {
        store.create(session);
        folder = store.directory(session.id);
    }

    // Stores a new capture with an image file, records the edit, returns the session after it.
    Session addCapture(double time)
    {
        Session before = *store.load(session.id);
        std::string name = "capture-" + std::to_string(static_cast<int>(time)) + ".jpg";
        files::writeFile(folder / name, "\xFF\xD8\xFF jpeg", files::WriteOption::plain);
        Session after = before;
        after.captures.emplace_back(time, std::nullopt, name, CaptureKind::manual, 1, std::vector<std::vector<Point>> {});
        store.saveMetadata(after);
        history.record(before, after);
        return after;
    }

    std::vector<Capture> storedCaptures() { return store.load(session.id)->captures; }

    TemporaryDirectory temp;
    SessionStore store { temp / "Sessions" };
    Session session;
    Path folder;
    CaptureUndoHistory history;
};

} // namespace

TEST_F(CaptureUndoHistoryTest, RecordsOnlyRealEditsOfOneSession)
{
    Session before = session;
    Session after = session;
    after.captures.emplace_back(1, std::nullopt, "a.jpg", CaptureKind::manual, 1, std::vector<std::vector<Point>> {});

    Session other = after;
    other.id = UUID::generate();
    history.record(before, other);
    EXPECT_FALSE(history.canUndo(session.id));
    EXPECT_FALSE(history.canUndo(other.id));

    // Other fields do not make an edit; only the capture lists count.
    Session renamed = before;
    renamed.customTitle = "Renamed";
    history.record(before, renamed);
    EXPECT_FALSE(history.canUndo(session.id));

    // A value that cannot be encoded is thrown, and nothing is recorded.
    Session broken = after;
    broken.captures[0].time = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW_CASE(history.record(before, broken), JsonError, kind, JsonError::Kind::invalidValue);
    EXPECT_FALSE(history.canUndo(session.id));

    history.record(before, after);
    EXPECT_TRUE(history.canUndo(session.id));
}

TEST_F(CaptureUndoHistoryTest, UndoRestoresSavesAndForgetsTheEdit)
{
    // A session with an export folder, to see the publication.
    store.setExports(std::make_shared<SessionExports>(temp / "Save", temp / "Fallback",
        [](const Path&) { return true; }, SessionExports::PrepareRoot {},
        [] { return *platform::TimeZone::named("UTC"); }));
    session = Session();
    store.create(session);
    folder = store.directory(session.id);
    Path screenshots = store.resultDirectory(session.id) / "Screenshots";

    Session first = addCapture(1);
    Session second = addCapture(2);
    std::int64_t revision = *store.revision(session.id);

    auto restored = history.undo(session.id, store);
    ASSERT_TRUE(restored);
    EXPECT_EQ(codedCaptures(restored->captures), codedCaptures(first.captures));
    EXPECT_EQ(codedCaptures(storedCaptures()), codedCaptures(first.captures));
    EXPECT_EQ(store.revision(session.id), revision + 1);
    EXPECT_TRUE(history.canUndo(session.id));
    EXPECT_EQ(files::contentsOfDirectory(screenshots), std::vector<Path> { screenshots / "00_01.jpg" });

    restored = history.undo(session.id, store);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->captures.empty());
    EXPECT_FALSE(history.canUndo(session.id));
    EXPECT_EQ(history.undo(session.id, store), std::nullopt);
}

TEST_F(CaptureUndoHistoryTest, KeepsTheNewestHundredEdits)
{
    for (int edit = 1; edit <= 101; ++edit)
        addCapture(edit);
    for (int undo = 1; undo <= 100; ++undo)
        ASSERT_TRUE(history.undo(session.id, store)) << "undo " << undo;
    EXPECT_EQ(history.undo(session.id, store), std::nullopt);
    // The state before the first edit is out of reach.
    auto captures = storedCaptures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].filename, "capture-1.jpg");
}

TEST_F(CaptureUndoHistoryTest, UndoKeepsCapturesChangedSinceTheEdit)
{
    addCapture(1);
    Session later = *store.load(session.id);
    later.captures[0].aiSelected = true; // processing touched the capture afterwards
    store.saveMetadata(later);

    try {
        static_cast<void>(history.undo(session.id, store));
        ADD_FAILURE() << "expected UndoError";
    } catch (const UndoError& error) {
        EXPECT_EQ(error.errorCase, UndoError::Case::changed);
        EXPECT_STREQ(error.what(), "The session's frames changed since this edit. The newer frames were kept.");
    }
    EXPECT_FALSE(history.canUndo(session.id));
    EXPECT_EQ(codedCaptures(storedCaptures()), codedCaptures(later.captures));

    // The order of the captures counts too.
    addCapture(0);
    Session reordered = *store.load(session.id);
    std::swap(reordered.captures[0], reordered.captures[1]);
    store.saveMetadata(reordered);
    EXPECT_THROW_CASE(history.undo(session.id, store), UndoError, errorCase, UndoError::Case::changed);
}

TEST_F(CaptureUndoHistoryTest, UndoNeedsTheEarlierImagesInsideTheSessionFolder)
{
    addCapture(1);
    Session edited = addCapture(2);
    std::int64_t revision = *store.revision(session.id);

    // The edit removed capture-1.jpg's capture; its image has gone since.
    Session before = *store.load(session.id);
    Session after = before;
    after.captures.erase(after.captures.begin());
    store.saveMetadata(after);
    history.record(before, after);
    ++revision;
    files::removeItem(folder / "capture-1.jpg");

    EXPECT_THROW_CASE(history.undo(session.id, store), CocoaError, code, Code::fileReadNoSuchFile);
    EXPECT_TRUE(history.canUndo(session.id)) << "the edit stays for when the file is back";
    EXPECT_EQ(store.revision(session.id), revision);

    // Images outside the session folder, by name or through a link, count as missing.
    files::writeFile(temp / "outside.jpg", "jpeg", files::WriteOption::plain);
    struct Case {
        const char* name;
        std::string filename;
    };
    std::filesystem::create_symlink(temp / "outside.jpg", folder / "link.jpg");
    // "out" leads to a folder outside, so "out/.." is that folder's parent, not the session
    // folder, even though a file of the same name lies in the session folder.
    files::createDirectory(temp / "elsewhere", files::IntermediateDirectories::create);
    std::filesystem::create_directory_symlink(temp / "elsewhere", folder / "out");
    files::writeFile(folder / "outside.jpg", "jpeg", files::WriteOption::plain);
    const Case cases[] {
        { "dot-dot after a link out", "out/../outside.jpg" },
        { "climbs out", "../../outside.jpg" },
        { "absolute", (temp / "outside.jpg").string() },
        { "link out", "link.jpg" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureUndoHistory escaping;
        Session from = *store.load(session.id);
        Session to = from;
        from.captures[0].filename = c.filename;
        escaping.record(from, to);
        EXPECT_THROW_CASE(escaping.undo(session.id, store), CocoaError, code, Code::fileReadNoSuchFile);
        EXPECT_TRUE(escaping.canUndo(session.id));
    }

    files::writeFile(folder / "capture-1.jpg", "jpeg", files::WriteOption::plain);
    auto restored = history.undo(session.id, store);
    ASSERT_TRUE(restored);
    EXPECT_EQ(codedCaptures(restored->captures), codedCaptures(edited.captures));
}

TEST_F(CaptureUndoHistoryTest, ForgetsSessionsThatAreGone)
{
    addCapture(1);
    Session other(session.createdAt);
    store.create(other);
    Session otherBefore = other;
    other.captures.emplace_back(1, std::nullopt, "x.jpg", CaptureKind::manual, 1, std::vector<std::vector<Point>> {});
    store.saveMetadata(other);
    history.record(otherBefore, other);

    // Nothing to undo: the store is not asked, so a missing session does not matter.
    UUID unknown = UUID::generate();
    EXPECT_EQ(history.undo(unknown, store), std::nullopt);

    store.delete_(other.id);
    history.retainExisting(store);
    EXPECT_FALSE(history.canUndo(other.id));
    EXPECT_TRUE(history.canUndo(session.id));

    // An undo that finds its session gone drops its history.
    files::removeItem(folder);
    EXPECT_THROW_CASE(history.undo(session.id, store), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_FALSE(history.canUndo(session.id));
}

TEST_F(CaptureUndoHistoryTest, DiscardAndRetainForgetByIdentifier)
{
    addCapture(1);
    Session other(session.createdAt);
    Session otherAfter = other;
    otherAfter.captures.emplace_back(1, std::nullopt, "x.jpg", CaptureKind::manual, 1, std::vector<std::vector<Point>> {});
    history.record(other, otherAfter);

    history.retain({ session.id });
    EXPECT_TRUE(history.canUndo(session.id));
    EXPECT_FALSE(history.canUndo(other.id));
    history.discard(session.id);
    EXPECT_FALSE(history.canUndo(session.id));
}
