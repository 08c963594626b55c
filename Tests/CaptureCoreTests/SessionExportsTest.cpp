/*
 * Checks where a session's export folder is placed, how the marker in the session folder records
 * it, and when that folder may be moved or deleted. The fixture supplies a preferred and a
 * fallback root plus one session folder, and makeExports() builds the object under test from them
 * with replaceable hooks. A typical test calls create(), reads the marker back, breaks or swaps
 * something on disk, and then checks the error, the notice, the current root and what remains. The
 * naming tests at the start need no disk at all. Paths have to be changed before makeExports(),
 * which passes them on at that moment.
 */
#include "CaptureCore/Session/SessionExports.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
namespace files = orvek::platform::files;
using orvek::platform::CocoaError;
using orvek::platform::Date;
using orvek::platform::JsonError;
using orvek::platform::TimeZone;
using orvek::testing::TemporaryDirectory;
using Code = CocoaError::Code;
using Path = std::filesystem::path;

using orvek::testing::readText;
using orvek::testing::listing;
using orvek::testing::writeText;

namespace {

// Creates the file or overwrites it. Several tests use it to replace the marker with broken text.
void touch(const Path& path, std::string_view content = "x")
{
    writeText(path, content);
}

// 2024-03-05 19:07:30 UTC: 2.07 PM in New York.
constexpr double march5 = 1709665650.0;

Date at(double secondsSince1970)
{
    return Date::fromTimeIntervalSince1970(secondsSince1970);
}

// A save folder, a fallback folder and one session folder in a temporary folder, with the export
// writer naming folders in New York time.
class SessionExportsTest : public ::testing::Test {
protected:
    SessionExportsTest()
    {
        // Makes the session folder but neither root, so a test can tell from a missing root that
        // nothing was written there.
        files::createDirectory(sessionFolder, files::IntermediateDirectories::create);
        session.createdAt = at(march5);
    }

    SessionExports makeExports(SessionExports::PrepareRoot prepareRoot = {})
    {
        // The delete check is wrapped in a lambda that reads the fixture's member on each call, so
        // a test may swap canDelete after the object exists. The lambda holds this, so the object
        // must not outlive the fixture.
        return SessionExports(
            preferred, fallback, [this](const Path& folder) { return canDelete(folder); },
            std::move(prepareRoot), [] { return *TimeZone::named("America/New_York"); });
    }

    // Takes the session folder as an argument because some tests create further sessions beside
    // the fixture's own.
    SessionExports::Location marker(const Path& internalDirectory) const
    {
        return platform::decodeJson<SessionExports::Location>(
            platform::parseJson(readText(internalDirectory / "export-location.json")));
    }

    void writeMarker(const SessionExports::Location& location, const Path& internalDirectory)
    {
        files::writeFile(internalDirectory / "export-location.json", platform::writeJson(toJSON(location)),
            files::WriteOption::plain);
    }

    // A folder that no writer can prepare: its parent is a plain file.
    Path unusableFolder()
    {
        touch(temp / "plain");
        return temp / "plain" / "Save";
    }

    // Declared first because the paths below are built from it during initialisation.
    TemporaryDirectory temp;
    Path preferred = temp / "Save";
    Path fallback = temp / "Fallback";
    Path sessionFolder = temp / "Sessions" / "6F1A3C62-8E59-4C47-9D7E-3D2A1C0B9F10";
    // Allows deletion by default, so that a refusal in a test comes from another rule unless the
    // test replaces this.
    std::function<bool(const Path&)> canDelete = [](const Path&) { return true; };
    Session session;
};

// The exact text shown to the user; only the fallback path varies.
std::string fallbackMessage(const Path& fallback)
{
    return "Could not write to the selected folder. New sessions will be saved in " + fallback.string() + ".";
}

// The write check of a root makes a file with this prefix. One that is still there afterwards
// would litter the user's folder.
bool hasProbe(const Path& folder)
{
    for (const auto& name : listing(folder))
        if (name.starts_with(".orvek-write-check-"))
            return true;
    return false;
}

} // namespace

// The name has the date and the 12-hour time without a leading zero on the hour, and the seconds
// are dropped: 19:07:30 UTC gives "2.07 PM" in New York. Dots stand in for the colon, which some
// file systems do not allow in names.
TEST(SessionExportsNamingTest, FolderNamesFollowTheGivenZone)
{
    struct Case {
        double utc;
        const char* zone;
        const char* expected;
    };
    // The rows are picked for their boundaries. Hour 0 and hour 12 both print as 12 and differ in
    // AM or PM. 04:05:09 UTC on 1 July is 12.05 AM in New York only with the daylight offset of
    // four hours; with five it would be 11.05 PM on the day before. In the last two rows even the
    // year depends on the zone.
    const Case cases[] = {
        { march5, "America/New_York", "2024-03-05 2.07 PM" },
        { march5, "UTC", "2024-03-05 7.07 PM" },
        // Five past midnight and five past noon on the 12-hour clock.
        { 1709701500.0, "America/New_York", "2024-03-06 12.05 AM" }, // 05:05 UTC
        { 1709683500.0, "UTC", "2024-03-06 12.05 AM" },
        { 1709726700.0, "UTC", "2024-03-06 12.05 PM" },
        { 1709726700.0, "America/New_York", "2024-03-06 7.05 AM" },
        // Daylight time, and a new year that has begun in UTC but not yet in New York.
        { 1719806709.0, "America/New_York", "2024-07-01 12.05 AM" },
        { 1735700400.0, "America/New_York", "2024-12-31 10.00 PM" },
        { 1735700400.0, "UTC", "2025-01-01 3.00 AM" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionExports::folderName(at(c.utc), *TimeZone::named(c.zone)), c.expected)
            << c.zone << " " << c.utc;
    }
}

TEST(SessionExportsNamingTest, ImageNamesNumberRepeatedStamps)
{
    using Names = std::vector<std::string>;
    // Stamps are minutes and whole seconds, cut and not rounded: 5.0 and 5.7 both give 00_05, and
    // the second takes "-2". 65.2 gives 01_05, and a negative time is raised to 00_00.
    EXPECT_EQ(SessionExports::imageNames({ 5.0, 5.7, 65.2, -3 }, "Screenshots"),
        (Names { "Screenshots/00_05.jpg", "Screenshots/00_05-2.jpg", "Screenshots/01_05.jpg",
            "Screenshots/00_00.jpg" }));
    // 59.9 stays at 00_59 and does not round up to a minute. Minutes run on past an hour, so 6000
    // seconds are 100_00. The last three times all fall on 00_00 and are numbered in the order
    // given, not by time, which is why -1 comes after 0.2.
    EXPECT_EQ(SessionExports::imageNames({ 59.9, 60.0, 6000, 0.2, -1, 0.9 }, "Keyframes"),
        (Names { "Keyframes/00_59.jpg", "Keyframes/01_00.jpg", "Keyframes/100_00.jpg", "Keyframes/00_00.jpg",
            "Keyframes/00_00-2.jpg", "Keyframes/00_00-3.jpg" }));
    EXPECT_TRUE(SessionExports::imageNames({}, "Screenshots").empty());
}

TEST(SessionExportsNamingTest, MarkerRoundTripAndRequiredKeys)
{
    SessionExports::Location location { "/a/b", "1:2", { { "Recording.mp4", "walkthrough.mp4" } }, 2 };
    auto json = toJSON(location);
    EXPECT_EQ(platform::decodeJson<SessionExports::Location>(json), location);
    // Compact, with "/" escaped as the default encoder writes it.
    EXPECT_EQ(platform::writeJson(json),
        R"({"files":{"Recording.mp4":"walkthrough.mp4"},"formatVersion":2,"identity":"1:2","path":"\/a\/b"})");

    // An absent version is left out when writing, and reading accepts both a missing key and null.
    // The other three keys are required, since without path, identity or files the marker cannot
    // be acted upon.
    location.formatVersion.reset();
    EXPECT_FALSE(toJSON(location).contains("formatVersion"));
    auto old = platform::parseJson(R"({"path":"/x","identity":"3:4","files":{},"formatVersion":null})");
    EXPECT_EQ(platform::decodeJson<SessionExports::Location>(old).formatVersion, std::nullopt);
    for (const char* key : { "path", "identity", "files" }) {
        // Starts from a marker without a version and drops one more key, so each failure is due to
        // that key alone.
        auto missing = toJSON(location);
        missing.erase(key);
        EXPECT_THROW_CASE(platform::decodeJson<SessionExports::Location>(missing), JsonError, kind,
            JsonError::Kind::keyNotFound);
    }
}

// An identity is taken from a real folder only. It begins with the device and inode numbers, so it
// stays the same from call to call and differs between folders.
TEST_F(SessionExportsTest, IdentityOfFoldersOnly)
{
    files::createDirectory(temp / "real" / "inner", files::IntermediateDirectories::create);
    std::filesystem::create_directory_symlink(temp / "real", temp / "link");
    touch(temp / "file");

    std::string identity = SessionExports::identity(temp / "real");
    auto attributes = files::attributesOfItem(temp / "real");
    EXPECT_TRUE(identity.starts_with(
        std::to_string(attributes.systemNumber) + ":" + std::to_string(attributes.systemFileNumber)));
    EXPECT_EQ(SessionExports::identity(temp / "real"), identity);
    EXPECT_NE(SessionExports::identity(temp / "real" / "inner"), identity);

    // A link is refused both as the last part of the path and as a parent on the way. Otherwise a
    // link put in the place of a folder could pass for the folder it leads to.
    EXPECT_THROW_CASE(SessionExports::identity(temp / "link"), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_THROW_CASE(
        SessionExports::identity(temp / "link" / "inner"), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_THROW_CASE(SessionExports::identity(temp / "file"), CocoaError, code, Code::fileReadNoPermission);
    // A missing folder has a code of its own, so callers can tell "gone" from "something else is
    // there".
    EXPECT_THROW_CASE(SessionExports::identity(temp / "missing"), CocoaError, code, Code::fileReadNoSuchFile);
}

// Device and inode number alone cannot tell a folder from its successor at the same path, so the
// identity also depends on the birth time where the file system keeps one.
TEST_F(SessionExportsTest, RecreatedFolderHasAnotherIdentity)
{
    files::createDirectory(temp / "f", files::IntermediateDirectories::require);
    std::string old = SessionExports::identity(temp / "f");
    if (!files::attributesOfItem(temp / "f").birthTime)
        GTEST_SKIP() << "the file system keeps no birth time";
    // Linux usually hands the same inode number to the new folder. The birth time comes from a
    // clock that moves every few milliseconds; once it has, the recreated folder must differ.
    bool sameNumberSeen = false;
    std::string now = old;
    // Recreates the folder until the identity changes. The limit only keeps the test from running
    // forever if it never does, in which case the check after the loop fails.
    for (int attempt = 0; attempt < 1'000'000 && now == old; ++attempt) {
        files::removeItem(temp / "f");
        files::createDirectory(temp / "f", files::IntermediateDirectories::require);
        now = SessionExports::identity(temp / "f");
        // Cuts off the part after the last colon and compares the rest, so "1:2:3" and "1:2:9"
        // count as the same number. It tells whether the run met the reuse that the birth time is
        // there for.
        sameNumberSeen = sameNumberSeen || now.substr(0, now.rfind(':')) == old.substr(0, old.rfind(':'));
    }
    EXPECT_NE(now, old);
    if (!sameNumberSeen)
        std::cout << "note: the inode number was not reused here\n";
}

TEST_F(SessionExportsTest, ValidateKeepsAWritablePreferredRoot)
{
    // With no prepareRoot given, the default one creates the root, which did not exist before.
    auto exports = makeExports();
    exports.validateSaveRoot();
    EXPECT_EQ(exports.preferredRoot(), preferred);
    EXPECT_EQ(exports.notice(), "");
    EXPECT_TRUE(files::fileExists(preferred)); // made by the default prepareRoot
    EXPECT_TRUE(listing(preferred).empty()); // no probe file left behind
}

TEST_F(SessionExportsTest, ValidateSwitchesToTheFallbackRootAndBack)
{
    // Set before makeExports(), which hands over the path as it is then.
    preferred = unusableFolder();
    auto exports = makeExports();
    exports.validateSaveRoot();
    // The switch lasts: the fallback takes over as the preferred root, and the notice tells the
    // user where new sessions will go.
    EXPECT_EQ(exports.preferredRoot(), fallback);
    EXPECT_EQ(exports.notice(), fallbackMessage(fallback));
    EXPECT_FALSE(hasProbe(fallback));

    // The next passing check of the (new) preferred root clears the notice.
    exports.validateSaveRoot();
    EXPECT_EQ(exports.notice(), "");
}

TEST_F(SessionExportsTest, ValidateFailsWhenNoRootCanBeWritten)
{
    // The probe itself fails (the folder is never made), after prepareRoot passed.
    auto failingProbe = [](const Path&) {};
    {
        // With both roots equal there is nowhere to switch to. The error of the preferred root
        // reaches the caller, and root and notice stay as they were.
        fallback = preferred;
        auto exports = makeExports(failingProbe);
        EXPECT_THROW_CASE(exports.validateSaveRoot(), CocoaError, code, Code::fileNoSuchFile);
        EXPECT_EQ(exports.preferredRoot(), preferred);
        EXPECT_EQ(exports.notice(), "");
    }
    {
        // Both fail: the fallback root's error is thrown and nothing changes.
        fallback = temp / "Fallback";
        // Each root throws a different code, so the check below can tell whose error came out.
        auto exports = makeExports([&](const Path& folder) {
            if (folder == preferred)
                throw CocoaError(Code::fileWriteNoPermission);
            throw CocoaError(Code::fileWriteVolumeReadOnly);
        });
        EXPECT_THROW_CASE(exports.validateSaveRoot(), CocoaError, code, Code::fileWriteVolumeReadOnly);
        EXPECT_EQ(exports.preferredRoot(), preferred);
        EXPECT_EQ(exports.notice(), "");
    }
}

// create() takes the first free name under the root and records its path and identity in the
// marker. An empty file map and format version 2 mark an export into which nothing has been
// published yet.
TEST_F(SessionExportsTest, CreateMakesOneDateNamedFolderPerSession)
{
    auto exports = makeExports();
    exports.create(session, sessionFolder);
    auto location = marker(sessionFolder);
    EXPECT_EQ(location.path, (preferred / "2024-03-05 2.07 PM").string());
    EXPECT_EQ(location.identity, SessionExports::identity(preferred / "2024-03-05 2.07 PM"));
    EXPECT_TRUE(location.files.empty());
    EXPECT_EQ(location.formatVersion, 2);
    EXPECT_EQ(exports.directory(sessionFolder), preferred / "2024-03-05 2.07 PM");

    // Sessions of the same minute get numbered names; a plain file takes a name as well.
    touch(preferred / "2024-03-05 2.07 PM (3)");
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        Path other = temp / "Sessions" / std::to_string(i);
        files::createDirectory(other, files::IntermediateDirectories::require);
        Session next;
        // Twenty seconds later is 19:07:50 UTC, still the same minute, so both sessions ask for
        // the name that is already taken. The first gets (2); the second finds (2) used and (3)
        // held by the plain file, and ends at (4).
        next.createdAt = at(march5 + 20);
        exports.create(next, other);
        paths.push_back(marker(other).path);
    }
    EXPECT_EQ(paths[0], (preferred / "2024-03-05 2.07 PM (2)").string());
    EXPECT_EQ(paths[1], (preferred / "2024-03-05 2.07 PM (4)").string());
    EXPECT_EQ(listing(preferred),
        (std::vector<std::string> { "2024-03-05 2.07 PM", "2024-03-05 2.07 PM (2)", "2024-03-05 2.07 PM (3)",
            "2024-03-05 2.07 PM (4)" }));
}

TEST_F(SessionExportsTest, CreateKeepsAnExistingMarker)
{
    auto exports = makeExports();
    // The marker points to a folder that does not exist and has no version. create() still leaves
    // it alone: putting a lost export elsewhere is the work of relocateUnavailablePublication().
    SessionExports::Location old { (temp / "gone").string(), "1:2",
        { { "Recording.mp4", "walkthrough.mp4" } }, {} };
    writeMarker(old, sessionFolder);
    std::string bytes = readText(sessionFolder / "export-location.json");
    exports.create(session, sessionFolder);
    EXPECT_EQ(readText(sessionFolder / "export-location.json"), bytes);
    // The preferred root was not even made, so the marker is looked at before any root is checked.
    EXPECT_FALSE(files::fileExists(preferred));

    // A marker that is present but does not decode throws instead of being treated as absent.
    // Writing a new one over it would lose track of a folder already in use.
    touch(sessionFolder / "export-location.json", "{\"path\":1}");
    EXPECT_THROW_CASE(exports.create(session, sessionFolder), JsonError, kind, JsonError::Kind::typeMismatch);
    EXPECT_FALSE(files::fileExists(preferred));
}

TEST_F(SessionExportsTest, CreateFallsBackWhenThePreferredRootCannotTakeAFolder)
{
    // The preferred root passes its write check but refuses the allocation that follows.
    int preferredCalls = 0;
    auto exports = makeExports([&](const Path& folder) {
        // The count goes up only for the preferred root, because && skips the right side for other
        // folders. Call 1 is the write check and passes; call 2 comes with the allocation and
        // throws.
        if (folder == preferred && ++preferredCalls > 1)
            throw CocoaError(Code::fileWriteNoPermission);
        files::createDirectory(folder, files::IntermediateDirectories::create);
    });
    exports.create(session, sessionFolder);
    EXPECT_EQ(marker(sessionFolder).path, (fallback / "2024-03-05 2.07 PM").string());
    // A failure at this later point has the same effect as a failed check: root and notice change
    // as in validateSaveRoot().
    EXPECT_EQ(exports.preferredRoot(), fallback);
    EXPECT_EQ(exports.notice(), fallbackMessage(fallback));
}

// The folder is made first and the marker after it, as the marker needs the folder's identity. If
// the marker fails, the new folder has to go, since nothing would refer to it.
TEST_F(SessionExportsTest, CreateRemovesTheNewFolderWhenTheMarkerCannotBeWritten)
{
    auto exports = makeExports();
    EXPECT_THROW_CASE(
        exports.create(session, temp / "no-such-session"), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_TRUE(listing(preferred).empty());
}

TEST_F(SessionExportsTest, AllocationGivesUpAfterTheLastNumberedName)
{
    // Equal roots rule out a way round through the fallback, so the error of the full root itself
    // is seen.
    fallback = preferred;
    files::createDirectory(preferred, files::IntermediateDirectories::create);
    touch(preferred / "2024-03-05 2.07 PM");
    // The plain name counts as the first attempt, so the numbers start at 2 and this takes every
    // name create() would try.
    for (int n = 2; n <= SessionExports::maximumAttempts; ++n)
        touch(preferred / ("2024-03-05 2.07 PM (" + std::to_string(n) + ")"));
    auto exports = makeExports();
    EXPECT_THROW_CASE(exports.create(session, sessionFolder), CocoaError, code, Code::fileWriteFileExists);
    EXPECT_FALSE(files::fileExists(sessionFolder / "export-location.json"));

    // Frees just the last name, which shows that the limit is included in the search. The 10000
    // here has to agree with maximumAttempts.
    files::removeItem(preferred / "2024-03-05 2.07 PM (10000)");
    exports.create(session, sessionFolder);
    EXPECT_EQ(marker(sessionFolder).path, (preferred / "2024-03-05 2.07 PM (10000)").string());
}

TEST_F(SessionExportsTest, SaveFolderReachedThroughALink)
{
    files::createDirectory(temp / "Real", files::IntermediateDirectories::require);
    std::filesystem::create_directory_symlink(temp / "Real", temp / "Linked");
    preferred = temp / "Linked";
    auto exports = makeExports();
    exports.create(session, sessionFolder);
    // The marker holds the resolved path, because identity() refuses paths that pass through a
    // link. Deletion goes by that path and still recognises it as lying under the root, though the
    // root was given as the link.
    EXPECT_EQ(marker(sessionFolder).path, (temp / "Real" / "2024-03-05 2.07 PM").string());
    exports.delete_(sessionFolder);
    EXPECT_TRUE(listing(temp / "Real").empty());
}

TEST_F(SessionExportsTest, DeleteRemovesTheExportFolderAndKeepsTheMarker)
{
    auto exports = makeExports();
    // Deleting a session that never had an export must succeed quietly.
    exports.delete_(sessionFolder); // no marker: nothing to do
    exports.create(session, sessionFolder);
    // Noted before the deletion, so the check afterwards looks at the same path.
    Path folder = marker(sessionFolder).path;
    files::createDirectory(folder / "Screenshots", files::IntermediateDirectories::require);
    touch(folder / "Screenshots" / "00_05.jpg");
    exports.delete_(sessionFolder);
    EXPECT_FALSE(files::fileExists(folder));
    // The marker stays after the folder is gone. It lies in the session folder, and it lets a
    // repeated deletion find the path, see nothing there and succeed.
    EXPECT_TRUE(files::fileExists(sessionFolder / "export-location.json"));
    // Already gone is fine.
    exports.delete_(sessionFolder);
}

TEST_F(SessionExportsTest, DeleteRefusesFoldersItMustNotTouch)
{
    auto exports = makeExports();
    exports.create(session, sessionFolder);
    Path folder = marker(sessionFolder).path;
    touch(folder / "keep");

    // The user replaced the folder by another of the same name.
    std::filesystem::rename(folder, temp / "moved");
    files::createDirectory(folder, files::IntermediateDirectories::require);
    touch(folder / "keep");
    EXPECT_THROW_CASE(exports.delete_(sessionFolder), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_TRUE(files::fileExists(folder / "keep"));

    // canDeleteRoot refuses (a Documents folder without access).
    files::removeItem(folder);
    // Renaming keeps a folder's identity, so after moving it back the marker fits again. The
    // refusal that follows can then come only from canDelete.
    std::filesystem::rename(temp / "moved", folder);
    canDelete = [](const Path&) { return false; };
    EXPECT_THROW_CASE(exports.delete_(sessionFolder), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_TRUE(files::fileExists(folder / "keep"));
}

TEST_F(SessionExportsTest, DeleteRefusesAMarkerNamingAFolderOutsideTheRoots)
{
    auto exports = makeExports();
    // Folders of the user's with a marker that carries their true identity.
    files::createDirectory(temp / "Home" / "Documents", files::IntermediateDirectories::create);
    files::createDirectory(preferred / "a" / "b", files::IntermediateDirectories::create);
    // Only a direct child of a root may be deleted. The targets are a folder elsewhere, one two
    // levels below the root, both roots themselves, and a path that begins with the root but
    // climbs out of it through "..".
    for (Path target : { temp / "Home" / "Documents", preferred / "a" / "b", preferred, fallback,
             temp / "Save" / ".." / "Home" }) {
        SCOPED_TRACE(target);
        files::createDirectory(target, files::IntermediateDirectories::create);
        touch(target / "keep");
        // Identity is true in each case, so that check passes and the refusal rests on the
        // location alone.
        writeMarker({ target.string(), SessionExports::identity(target), {}, 2 }, sessionFolder);
        EXPECT_THROW_CASE(exports.delete_(sessionFolder), CocoaError, code, Code::fileReadNoPermission);
        EXPECT_TRUE(files::fileExists(target / "keep"));
    }
}

TEST_F(SessionExportsTest, RelocationLeavesAUsableExportAlone)
{
    auto exports = makeExports();
    // Without a marker there is no publication to move, so the answer is false and not an error.
    EXPECT_FALSE(exports.relocateUnavailablePublication(session, sessionFolder, false)); // no marker
    exports.create(session, sessionFolder);
    std::string bytes = readText(sessionFolder / "export-location.json");
    // False means that the marker still holds. An export that is in place and writable keeps its
    // marker bytes, and root and notice do not change either.
    EXPECT_FALSE(exports.relocateUnavailablePublication(session, sessionFolder, false));
    EXPECT_EQ(readText(sessionFolder / "export-location.json"), bytes);
    EXPECT_EQ(exports.preferredRoot(), preferred);
    EXPECT_EQ(exports.notice(), "");
    EXPECT_TRUE(listing(marker(sessionFolder).path).empty());
    EXPECT_TRUE(listing(fallback).empty());
}

TEST_F(SessionExportsTest, RelocationMovesAnUnusableExportToTheFallbackRoot)
{
    struct Case {
        const char* name;
        bool force;
        std::function<void(const Path&)> breakFolder;
    };
    // Captured by reference in the hook and in one of the cases. While it is empty it equals no
    // folder, so create() succeeds; the "not writable" case then sets it to the export folder, and
    // the hook starts to refuse that one.
    Path unwritable;
    const Case cases[] = {
        { "deleted by the user", false, [](const Path& folder) { files::removeItem(folder); } },
        { "renamed by the user", false,
            [&](const Path& folder) { std::filesystem::rename(folder, folder.string() + " old"); } },
        { "not writable", false, [&](const Path& folder) { unwritable = folder; } },
        { "forced", true, [](const Path&) {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh folders, as the one before has left its export under the old
        // fallback root and would change the numbering of names.
        TemporaryDirectory scratch;
        preferred = scratch / "Save";
        fallback = scratch / "Fallback";
        sessionFolder = scratch / "Session";
        files::createDirectory(sessionFolder, files::IntermediateDirectories::require);
        unwritable.clear();
        auto exports = makeExports([&](const Path& folder) {
            if (folder == unwritable)
                throw CocoaError(Code::fileWriteNoPermission);
            files::createDirectory(folder, files::IntermediateDirectories::create);
        });
        exports.create(session, sessionFolder);
        Path old = marker(sessionFolder).path;
        touch(old / "keep");
        c.breakFolder(old);
        // The lookups keep naming the marker's folder, present or not.
        EXPECT_EQ(exports.directory(sessionFolder), old);

        EXPECT_TRUE(exports.relocateUnavailablePublication(session, sessionFolder, c.force));
        auto location = marker(sessionFolder);
        EXPECT_EQ(location.path, (fallback / "2024-03-05 2.07 PM").string());
        EXPECT_EQ(location.identity, SessionExports::identity(fallback / "2024-03-05 2.07 PM"));
        // The new export starts with an empty map, so the next publication has to copy everything
        // again. Nothing is carried over from the old folder.
        EXPECT_TRUE(location.files.empty());
        EXPECT_EQ(location.formatVersion, 2);
        EXPECT_TRUE(listing(location.path).empty());
        EXPECT_EQ(exports.preferredRoot(), fallback);
        EXPECT_EQ(exports.notice(), fallbackMessage(fallback));
        // The old folder and its content are left as they were.
        if (files::fileExists(old)) {
            EXPECT_EQ(listing(old), std::vector<std::string> { "keep" });
        }

        // Under the fallback root it never moves again.
        EXPECT_FALSE(exports.relocateUnavailablePublication(session, sessionFolder, true));
        EXPECT_EQ(marker(sessionFolder), location);
    }
}

TEST_F(SessionExportsTest, RelocationLeavesFoldersThatAreNotOurs)
{
    // Records each folder the object tries to prepare, so the test can show at the end that none
    // was touched. The preferred root is made by hand for the same reason.
    std::vector<Path> prepared;
    auto exports = makeExports([&](const Path& folder) {
        prepared.push_back(folder);
        files::createDirectory(folder, files::IntermediateDirectories::create);
    });
    files::createDirectory(temp / "Elsewhere", files::IntermediateDirectories::require);
    files::createDirectory(temp / "Home", files::IntermediateDirectories::require);
    files::createDirectory(preferred, files::IntermediateDirectories::require);
    std::filesystem::create_directory_symlink(temp / "Elsewhere", preferred / "Linked");
    files::createDirectory(preferred / "Replaced", files::IntermediateDirectories::require);

    struct Case {
        const char* name;
        SessionExports::Location location;
        bool force;
    };
    // The first two carry an identity that does not fit, and force does not override that:
    // something else now sits at the path, unlike a folder that is simply gone. The third has its
    // true identity but lies under neither root.
    const Case cases[] = {
        { "a link", { (preferred / "Linked").string(), "1:2", {}, 2 }, true },
        { "a replaced folder", { (preferred / "Replaced").string(), "1:2", {}, 2 }, true },
        // A folder outside the roots is neither probed nor written, whatever its marker says.
        { "outside the roots", { (temp / "Home").string(), SessionExports::identity(temp / "Home"), {}, 2 },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMarker(c.location, sessionFolder);
        EXPECT_FALSE(exports.relocateUnavailablePublication(session, sessionFolder, c.force));
        EXPECT_EQ(marker(sessionFolder), c.location);
        EXPECT_EQ(exports.preferredRoot(), preferred);
        // No fallback root has appeared, so the refusal came before any attempt to allocate a new
        // folder.
        EXPECT_FALSE(files::fileExists(fallback));
    }
    EXPECT_TRUE(prepared.empty());
    EXPECT_TRUE(listing(temp / "Home").empty());
    EXPECT_TRUE(listing(temp / "Elsewhere").empty());

    // An unreadable marker is an error.
    touch(sessionFolder / "export-location.json", "{");
    // A broken marker does not say where the export is, so relocating could leave one behind
    // unnoticed. Like create(), this throws, whereas the lookups tested next fall back.
    EXPECT_THROW_CASE(exports.relocateUnavailablePublication(session, sessionFolder, true), JsonError, kind,
        JsonError::Kind::dataCorrupted);
}

TEST_F(SessionExportsTest, LookupsWithAndWithoutAMarker)
{
    auto exports = makeExports();
    Session recorded;
    recorded.captures = {
        Capture(5.2, std::nullopt, "capture-a.jpg", CaptureKind::manual, 1, {}),
        Capture(5.9, std::nullopt, "capture-b.png", CaptureKind::drawing, 1, {}),
        Capture(70, std::nullopt, "capture-c.jpg", CaptureKind::gesture, 1, {}),
    };
    // With no marker the session's own folder and file names are used: the lookups then show the
    // unpublished originals.
    EXPECT_EQ(exports.directory(sessionFolder), sessionFolder);
    EXPECT_EQ(exports.movieName(recorded, sessionFolder), "walkthrough.mp4");
    EXPECT_EQ(exports.publicSession(recorded, sessionFolder).captures[0].filename, "capture-a.jpg");

    // Text that is not JSON gives the same answers as a missing marker, so a damaged file does not
    // keep the session from being shown.
    touch(sessionFolder / "export-location.json", "not json");
    EXPECT_EQ(exports.directory(sessionFolder), sessionFolder);
    EXPECT_EQ(exports.movieName(recorded, sessionFolder), "walkthrough.mp4");
    EXPECT_EQ(exports.publicSession(recorded, sessionFolder).captures[1].filename, "capture-b.png");

    // capture-b was published under another name by an earlier publication; capture-c not at all.
    writeMarker(
        { (temp / "Out").string(), "1:2",
            { { "Screenshots/00_05.jpg", "capture-a.jpg" }, { "Screenshots/00_03.jpg", "capture-b.png" },
                { "Screenshots/00_04.jpg", "capture-b.png" }, { "Keyframes/00_05-2.jpg", "capture-b.png" } },
            2 },
        sessionFolder);
    EXPECT_EQ(exports.directory(sessionFolder), temp / "Out");
    // The file map lists no movie, and still the published name is returned: a readable marker is
    // enough for that.
    EXPECT_EQ(exports.movieName(recorded, sessionFolder), "Recording.mp4");
    auto published = exports.publicSession(recorded, sessionFolder);
    ASSERT_EQ(published.captures.size(), 3u);
    EXPECT_EQ(published.captures[0].filename, "Screenshots/00_05.jpg");
    // Two screenshots have capture-b.png as their source, and the first in name order is taken.
    // The keyframe entry has that source too and sorts before both, so entries outside Screenshots
    // must be skipped. The name 00_03 is kept although the capture's time would give 00_05-2.
    EXPECT_EQ(published.captures[1].filename, "Screenshots/00_03.jpg");
    // capture-c.jpg is not in the map, so it gets the name a publication would choose: 70 seconds
    // is 01_10.
    EXPECT_EQ(published.captures[2].filename, "Screenshots/01_10.jpg");
    // Only the filename is swapped in the returned copy; ids and kinds are those of the recorded
    // session, so both can be matched up.
    EXPECT_EQ(published.captures[1].id, recorded.captures[1].id);
    EXPECT_EQ(published.captures[1].kind, CaptureKind::drawing);
    EXPECT_EQ(published.id, recorded.id);
}
