/*
 * Checks how a finished session becomes the folder the user sees, and what is left when that goes
 * wrong. The fixture builds a real session folder on disk and lets create() allocate the export
 * folder and write the marker, export-location.json, which ties the two together. Tests then call
 * publish() on the exports object or walk the stages by hand: prepare() fills a staging folder,
 * commit() moves its content into place and updates the marker, and discard() clears the staging
 * away. Between stages they alter files, the session or the marker, then compare listings, bytes
 * and the decoded marker.
 */
#include "CaptureCore/Frames/FrameSample.h"
#include "CaptureCore/Session/SessionExports.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Json/Json.h"
#include "Platform/Text/Text.h"
#include "Platform/UUID/UUID.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
namespace files = orvek::platform::files;
namespace images = orvek::platform::images;
using orvek::platform::CocoaError;
using orvek::platform::Date;
using orvek::platform::JsonError;
using orvek::platform::TimeZone;
using orvek::testing::TemporaryDirectory;
using orvek::testing::listing;
using Code = CocoaError::Code;
using Path = std::filesystem::path;
using Scope = SessionExports::Scope;
using Names = std::vector<std::string>;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A small image of one colour.
images::Image solid(
    std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    images::Image image { width, height, {} };
    // Appends four bytes per pixel with full opacity, so in the result pixels[1] is the green
    // value of the first pixel, which the conversion check in FullPublication relies on.
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), { red, green, blue, 255 });
    return image;
}

// Looks only at the direct children of the folder, which is where prepare() puts its staging
// folder. Any name with the prefix counts, whether or not a UUID follows it.
bool hasStaging(const Path& folder)
{
    for (const auto& name : listing(folder))
        if (name.starts_with(".Writing-"))
            return true;
    return false;
}

// A finished session: three captures (two JPEG, one PNG), a frame log of three frames on two
// displays, a placeholder movie, and an export folder made by create().
class SessionExportsPublicationTest : public ::testing::Test {
protected:
    // The two empty arguments leave the delete check and the root preparation at their defaults.
    // The zone is fixed because the export folder's name depends on it; with the machine's own
    // zone the path set at the end of this constructor would not match.
    SessionExportsPublicationTest()
        : exports(
            temp / "Save", temp / "Fallback", {}, {}, [] { return *TimeZone::named("America/New_York"); })
    {
        files::createDirectory(sessionFolder / "frames", files::IntermediateDirectories::create);
        captureA = *images::encodeJPEG(solid(8, 6, 200, 30, 30), 0.9);
        captureB = *images::encodePNG(solid(5, 4, 20, 200, 20));
        captureC = *images::encodeJPEG(solid(4, 4, 30, 30, 200), 0.5);
        write("capture-a.jpg", captureA);
        write("capture-b.png", captureB);
        write("capture-c.jpg", captureC);
        frame0 = *images::encodeJPEG(solid(16, 9, 0, 0, 0), 0.8);
        frame2 = *images::encodeJPEG(solid(16, 9, 255, 255, 255), 0.8);
        write("frames/000000.jpg", frame0);
        // Frame 1 repeats the bytes and the display of frame 0, while frame 2 differs in both.
        // That is why a full publication is expected to yield keyframes for frames 0 and 2 and
        // none for 1.
        write("frames/000001.jpg", frame0);
        write("frames/000002.jpg", frame2);
        // The log holds one JSON object per line, each naming its image relative to the session
        // folder.
        std::string log;
        for (const auto& sample : { FrameSample(0, "frames/000000.jpg", 1, false, 16, 9),
                 FrameSample(1, "frames/000001.jpg", 1, false, 16, 9),
                 FrameSample(2, "frames/000002.jpg", 2, false, 16, 9) })
            log += platform::writeJson(toJSON(sample)) + "\n";
        write("frames.jsonl", bytesOf(log));
        write("walkthrough.mp4", bytesOf("movie-v1"));

        // This is 19:07:30 UTC on 5 March 2024, five hours ahead of New York, hence "2.07 PM" in
        // the folder name.
        session.createdAt = Date::fromTimeIntervalSince1970(1709665650.0);
        session.endedAt = session.createdAt.addingTimeInterval(70);
        session.duration = 70;
        session.frameCount = 3;
        session.captures = {
            Capture(5.2, std::nullopt, "capture-a.jpg", CaptureKind::manual, 1, {}),
            Capture(5.9, std::nullopt, "capture-b.png", CaptureKind::drawing, 1, {}),
            Capture(65, std::nullopt, "capture-c.jpg", CaptureKind::gesture, 1, {}),
        };
        // Runs after createdAt is set, because the folder name is made from it. It also writes the
        // marker, without which prepare() returns nothing.
        exports.create(session, sessionFolder);
        exportFolder = temp / "Save" / "2024-03-05 2.07 PM";
    }

    void write(const std::string& name, const Bytes& bytes)
    {
        files::writeFile(sessionFolder / name, bytes, files::WriteOption::plain);
    }

    Bytes exported(const std::string& name) const { return files::readFile(exportFolder / name); }

    // Reads the marker from disk at every call, so a test sees what the last commit really wrote.
    // A marker that does not decode throws here.
    SessionExports::Location marker() const
    {
        return platform::decodeJson<SessionExports::Location>(
            platform::parseJson(files::readFile(sessionFolder / "export-location.json")));
    }

    void writeMarker(const SessionExports::Location& location)
    {
        files::writeFile(sessionFolder / "export-location.json", platform::writeJson(toJSON(location)),
            files::WriteOption::atomic);
    }

    // Stops before anything is published, so a test can change the disk or the publication itself
    // before commit(). The caller has to call discard() when it is done, also after a failed
    // commit, or the staging folder stays in the export folder.
    std::optional<SessionExports::Publication> prepare(
        Scope scope, SessionExports::CancellationCheck isCancelled = {}) const
    {
        return SessionExports::prepare(
            session, sessionFolder, isCancelled, scope, Output::Preparation::complete);
    }

    // Prepares, commits and discards, as the export preparation of the store does.
    void publish(Scope scope)
    {
        auto publication = prepare(scope);
        // A failed ASSERT leaves this helper only; the calling test runs on and reports its own
        // failures as well.
        ASSERT_TRUE(publication);
        publication->commit();
        publication->discard();
    }

    // The page a publication must write for the session as it stands.
    std::string expectedPage(bool movie, bool keyframes) const
    {
        // Works on a copy so that the fixture's captures keep their source names, which later
        // publications need to find the files.
        Session published = session;
        // The times are those of the three captures the constructor sets, giving 00_05, 00_05-2
        // and 01_05. The page is right only while the session still has these captures in this
        // order; a fourth one would index past the names.
        auto names = SessionExports::imageNames({ 5.2, 5.9, 65 }, "Screenshots");
        for (std::size_t i = 0; i < published.captures.size(); ++i)
            published.captures[i].filename = names[i];
        return Output::html(Output::text(published, exportFolder, std::nullopt, "Recording.mp4", movie,
            keyframes, Output::Preparation::complete));
    }

    // Members are initialised in this order: temp has to come before sessionFolder and exports,
    // which build their paths from it. Being destroyed last of these, it also outlives them.
    TemporaryDirectory temp;
    Path sessionFolder = temp / "Sessions" / "6F1A3C62-8E59-4C47-9D7E-3D2A1C0B9F10";
    SessionExports exports;
    Session session;
    Path exportFolder;
    Bytes captureA, captureB, captureC, frame0, frame2;
};

} // namespace

// Pins the whole result of one publication: folder layout, names, bytes, page, marker and the
// lookups that read the marker afterwards. The scope tests further down can then check just what
// differs from it.
TEST_F(SessionExportsPublicationTest, FullPublication)
{
    exports.publish(session, sessionFolder);

    EXPECT_EQ(listing(exportFolder), (Names { "Keyframes", "Prompt.html", "Recording.mp4", "Screenshots" }));
    // The captures at 5.2 and 5.9 seconds both fall on the stamp 00_05, so the second gets "-2".
    // The listing is in byte order, and "-" sorts before ".", which puts 00_05-2.jpg first.
    EXPECT_EQ(listing(exportFolder / "Screenshots"), (Names { "00_05-2.jpg", "00_05.jpg", "01_05.jpg" }));
    EXPECT_EQ(listing(exportFolder / "Keyframes"), (Names { "00_00.jpg", "00_02.jpg" }));

    // JPEG sources are copied byte for byte; the PNG is re-encoded as a JPEG of the same image.
    EXPECT_EQ(exported("Screenshots/00_05.jpg"), captureA);
    EXPECT_EQ(exported("Screenshots/01_05.jpg"), captureC);
    auto converted = exported("Screenshots/00_05-2.jpg");
    EXPECT_EQ(images::typeOf(converted), images::ImageType::jpeg);
    auto decoded = images::decode(converted);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 5u);
    EXPECT_EQ(decoded->height, 4u);
    // JPEG is lossy, so the green of 200 in the source PNG is compared with some tolerance instead
    // of exactly.
    EXPECT_NEAR(decoded->pixels[1], 200, 12);
    EXPECT_EQ(exported("Keyframes/00_00.jpg"), frame0);
    EXPECT_EQ(exported("Keyframes/00_02.jpg"), frame2);
    EXPECT_EQ(exported("Recording.mp4"), bytesOf("movie-v1"));

    auto page = exported("Prompt.html");
    // Compares the complete page with one built from the published names, which proves that the
    // page refers to the exported images and not to files of the session folder.
    EXPECT_EQ(std::string(page.begin(), page.end()), expectedPage(true, true));
    EXPECT_NE(std::string(page.begin(), page.end()).find("Screenshots/00_05-2.jpg"), std::string::npos);

    auto location = marker();
    // The marker maps each published name to its source file in the session folder. Prompt.html is
    // not listed, as it is generated and has no source.
    EXPECT_EQ(location.files,
        (std::map<std::string, std::string> { { "Keyframes/00_00.jpg", "frames/000000.jpg" },
            { "Keyframes/00_02.jpg", "frames/000002.jpg" }, { "Recording.mp4", "walkthrough.mp4" },
            { "Screenshots/00_05-2.jpg", "capture-b.png" }, { "Screenshots/00_05.jpg", "capture-a.jpg" },
            { "Screenshots/01_05.jpg", "capture-c.jpg" } }));
    EXPECT_EQ(location.formatVersion, 2);
    EXPECT_FALSE(hasStaging(exportFolder));
    // The session's own files are untouched.
    EXPECT_EQ(files::readFile(sessionFolder / "capture-b.png"), captureB);

    // The store's view of the session now points at the published images.
    auto shown = exports.publicSession(session, sessionFolder);
    // Capture 1 is the PNG: the lookup goes from its source name, capture-b.png, to the JPEG
    // published for it.
    EXPECT_EQ(shown.captures[1].filename, "Screenshots/00_05-2.jpg");
    EXPECT_EQ(exports.movieName(session, sessionFolder), "Recording.mp4");
}

// A target is kept when it exists and the marker names the same source for it; the content of the
// source is not compared. The inode numbers show this, since a file put in place anew would
// normally have another number even with equal bytes.
TEST_F(SessionExportsPublicationTest, RepublishingCopiesOnlyWhatIsNewOrMissing)
{
    exports.publish(session, sessionFolder);
    auto pageFile = files::attributesOfItem(exportFolder / "Prompt.html").systemFileNumber;
    auto screenshotFile = files::attributesOfItem(exportFolder / "Screenshots/00_05.jpg").systemFileNumber;

    // A rebuilt movie under the same name is not copied while its target exists.
    write("walkthrough.mp4", bytesOf("movie-v2"));
    // The marker still maps Recording.mp4 to walkthrough.mp4 and the target exists, so the new
    // bytes are not picked up here.
    exports.publish(session, sessionFolder);
    EXPECT_EQ(exported("Recording.mp4"), bytesOf("movie-v1"));
    // Unchanged page bytes are not rewritten; published images are not copied again.
    EXPECT_EQ(files::attributesOfItem(exportFolder / "Prompt.html").systemFileNumber, pageFile);
    EXPECT_EQ(
        files::attributesOfItem(exportFolder / "Screenshots/00_05.jpg").systemFileNumber, screenshotFile);

    // With the target gone, the same unchanged mapping leads to a copy, and this time the second
    // movie arrives.
    files::removeItem(exportFolder / "Recording.mp4");
    exports.publish(session, sessionFolder);
    EXPECT_EQ(exported("Recording.mp4"), bytesOf("movie-v2"));

    // A capture whose source changed name replaces the published file.
    write("capture-a2.jpg", captureC);
    // The time stays 5.2, so the published name stays Screenshots/00_05.jpg while its source
    // differs from the one in the marker. That mismatch alone makes the existing file be replaced.
    session.captures[0].filename = "capture-a2.jpg";
    exports.publish(session, sessionFolder);
    EXPECT_EQ(exported("Screenshots/00_05.jpg"), captureC);
    EXPECT_EQ(marker().files.at("Screenshots/00_05.jpg"), "capture-a2.jpg");
    EXPECT_FALSE(hasStaging(exportFolder));
}

TEST_F(SessionExportsPublicationTest, MovieOnlyLeavesEverythingElse)
{
    // A missing movie does not stop a publication: page and images go out and Recording.mp4 is
    // left off.
    files::removeItem(sessionFolder / "walkthrough.mp4");
    exports.publish(session, sessionFolder);
    EXPECT_FALSE(files::fileExists(exportFolder / "Recording.mp4"));
    auto before = marker();
    auto page = exported("Prompt.html");

    // The movie arrives; the captures changed meanwhile, which this scope does not look at.
    write("walkthrough.mp4", bytesOf("movie-v1"));
    // A full publication would now drop Screenshots/01_05.jpg. The listing after the commit shows
    // that the movie scope does not.
    session.captures.pop_back();
    auto publication = prepare(Scope::movieOnly);
    ASSERT_TRUE(publication);
    // No value means that the page is left alone, which differs from an empty prompt. With the
    // movie as the one prepared file, commit() has nothing else to place.
    EXPECT_EQ(publication->prompt, std::nullopt);
    EXPECT_EQ(publication->prepared.size(), 1u);
    publication->commit();
    publication->discard();

    EXPECT_EQ(exported("Recording.mp4"), bytesOf("movie-v1"));
    EXPECT_EQ(exported("Prompt.html"), page);
    EXPECT_EQ(listing(exportFolder / "Screenshots"), (Names { "00_05-2.jpg", "00_05.jpg", "01_05.jpg" }));
    auto after = marker();
    // The marker from before plus this one entry is the whole expected change, so the entries of
    // images the scope did not look at must be carried over.
    before.files["Recording.mp4"] = "walkthrough.mp4";
    EXPECT_EQ(after, before);
    EXPECT_FALSE(hasStaging(exportFolder));
}

TEST_F(SessionExportsPublicationTest, PromptAndCapturesKeepsPublishedKeyframes)
{
    exports.publish(session, sessionFolder);
    // The movie is removed to show that this scope, despite its name, puts a missing movie back as
    // well.
    files::removeItem(exportFolder / "Recording.mp4");
    // Keyframes would change now, but this scope keeps the published ones.
    files::removeItem(sessionFolder / "frames.jsonl");
    session.captures.pop_back();
    // The same source file moves from 65 to 10 seconds, so its published name goes from 01_05 to
    // 00_10. The old name must vanish from both the folder and the marker.
    session.captures.push_back(Capture(10, std::nullopt, "capture-c.jpg", CaptureKind::manual, 1, {}));
    publish(Scope::promptAndCaptures);

    EXPECT_EQ(listing(exportFolder / "Screenshots"), (Names { "00_05-2.jpg", "00_05.jpg", "00_10.jpg" }));
    EXPECT_EQ(listing(exportFolder / "Keyframes"), (Names { "00_00.jpg", "00_02.jpg" }));
    EXPECT_EQ(exported("Recording.mp4"), bytesOf("movie-v1"));
    auto files = marker().files;
    EXPECT_EQ(files.at("Keyframes/00_02.jpg"), "frames/000002.jpg");
    EXPECT_EQ(files.at("Screenshots/00_10.jpg"), "capture-c.jpg");
    EXPECT_FALSE(files.contains("Screenshots/01_05.jpg"));
    auto page = exported("Prompt.html");
    EXPECT_NE(std::string(page.begin(), page.end()).find("Screenshots/00_10.jpg"), std::string::npos);
}

// Keyframes belong to sessions that have ended. Clearing endedAt makes the next full publication
// remove those already published, along with their marker entries and the passage about them in
// the page.
TEST_F(SessionExportsPublicationTest, SessionStillRecordingLosesEarlierKeyframes)
{
    exports.publish(session, sessionFolder);
    session.endedAt.reset();
    exports.publish(session, sessionFolder);
    EXPECT_TRUE(listing(exportFolder / "Keyframes").empty());
    for (const auto& [name, source] : marker().files)
        EXPECT_FALSE(name.starts_with("Keyframes/")) << name;
    auto page = exported("Prompt.html");
    EXPECT_EQ(std::string(page.begin(), page.end()).find("Keyframes/ uses"), std::string::npos);
}

// A marker without formatVersion stands for an export of the earlier format. Only a full
// publication may raise it to 2, since only that one replaces everything the earlier format left
// behind, Transcript.md included.
TEST_F(SessionExportsPublicationTest, LegacyExportLosesItsMarkdownOnTheFirstFullPublication)
{
    auto location = marker();
    location.formatVersion.reset();
    writeMarker(location);
    for (const char* name : { "Prompt.md", "Transcript.md" })
        files::writeFile(exportFolder / name, std::string_view("old"), files::WriteOption::plain);

    // A prompt refresh removes the old prompt only and keeps the format.
    publish(Scope::promptAndCaptures);
    // Keyframes is missing because none had been published yet and this scope keeps existing ones
    // without making new ones.
    EXPECT_EQ(
        listing(exportFolder), (Names { "Prompt.html", "Recording.mp4", "Screenshots", "Transcript.md" }));
    EXPECT_EQ(marker().formatVersion, std::nullopt);

    publish(Scope::full);
    EXPECT_EQ(listing(exportFolder), (Names { "Keyframes", "Prompt.html", "Recording.mp4", "Screenshots" }));
    EXPECT_EQ(marker().formatVersion, 2);
}

// Without a marker there is no folder the session may write to. That is no error: prepare()
// returns nothing and publish() leaves the old export folder empty, although it still exists at
// its path.
TEST_F(SessionExportsPublicationTest, NoMarkerNoPublication)
{
    files::removeItem(sessionFolder / "export-location.json");
    EXPECT_FALSE(prepare(Scope::full));
    exports.publish(session, sessionFolder);
    EXPECT_TRUE(listing(exportFolder).empty());
}

TEST_F(SessionExportsPublicationTest, PreparationFailuresLeaveNoStagingFolder)
{
    files::createDirectory(temp / "Other", files::IntermediateDirectories::require);
    // The target outside is a valid JPEG that can be read, so the first two cases can fail only
    // because of where the file lies, not because it is missing or damaged.
    files::writeFile(temp / "Other" / "secret.jpg", captureA, files::WriteOption::plain);
    std::filesystem::create_symlink(temp / "Other" / "secret.jpg", sessionFolder / "linked.jpg");
    // The text begins with the real PNG signature, so it passes for a PNG by its first bytes and
    // fails when it is decoded.
    write("broken.png", bytesOf("\x89PNG\r\n\x1a\n not really"));

    struct Case {
        const char* name;
        const char* captureFile;
        Code code;
    };
    // The first path climbs from the session folder to temp/Other. The second has a harmless name
    // but leads there through a link, so checking the name alone would not be enough. A missing
    // image is reported with the same code as a damaged one.
    const Case cases[] = {
        { "parent folder", "../../Other/secret.jpg", Code::fileReadNoPermission },
        { "link out of the session folder", "linked.jpg", Code::fileReadNoPermission },
        { "damaged image", "broken.png", Code::fileReadCorruptFile },
        { "missing image", "missing.png", Code::fileReadCorruptFile },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad file takes the place of the third capture; the other two stay valid, so the
        // preparation has good files to stage as well and must clear them away on failure.
        session.captures[2].filename = c.captureFile;
        EXPECT_THROW_CASE(prepare(Scope::full), CocoaError, code, c.code);
        EXPECT_FALSE(hasStaging(exportFolder));
    }
    // A check that is true from the start ends the preparation with CancellationError instead of
    // an empty result, so callers can tell "cancelled" from "no marker".
    EXPECT_THROW_CASE(prepare(Scope::full, [] { return true; }), platform::CancellationError, what(),
        std::string("The operation was cancelled."));
    EXPECT_FALSE(hasStaging(exportFolder));
    EXPECT_FALSE(files::fileExists(exportFolder / "Prompt.html"));
}

// The marker stores the folder's identity beside its path. A new folder at the same path fails on
// identity with a permission error, while a path with nothing there is reported as a missing file,
// so the two cases stay apart.
TEST_F(SessionExportsPublicationTest, ExportFolderMustBeTheMarkersFolder)
{
    // Replaced by the user: same path, another folder.
    std::filesystem::rename(exportFolder, temp / "moved");
    files::createDirectory(exportFolder, files::IntermediateDirectories::require);
    EXPECT_THROW_CASE(prepare(Scope::full), CocoaError, code, Code::fileWriteNoPermission);
    EXPECT_TRUE(listing(exportFolder).empty());

    files::removeItem(exportFolder);
    EXPECT_THROW_CASE(prepare(Scope::full), CocoaError, code, Code::fileReadNoSuchFile);
}

// commit() must find the marker and the folders as prepare() saw them. If either changed in
// between, it refuses before it places a file or writes the marker, and the change made meanwhile
// survives.
TEST_F(SessionExportsPublicationTest, ChangesBetweenPreparationAndCommitAreRefused)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The first change keeps the decoded marker equal but alters its bytes, so equal meaning is
    // not enough. The second puts a new Keyframes folder at the old path; the rename works because
    // prepare() has already made the subfolders.
    const Case cases[] = {
        { "marker rewritten with the same meaning",
            [&] {
                files::writeFile(sessionFolder / "export-location.json",
                    platform::writeJson(toJSON(marker()), platform::JsonFormatting::prettyPrinted),
                    files::WriteOption::atomic);
            } },
        { "subfolder replaced",
            [&] {
                std::filesystem::rename(exportFolder / "Keyframes", temp / "old-keyframes");
                files::createDirectory(exportFolder / "Keyframes", files::IntermediateDirectories::require);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = files::readFile(sessionFolder / "export-location.json");
        auto publication = prepare(Scope::full);
        ASSERT_TRUE(publication);
        c.change();
        // Read after the change, so the last check of the loop shows that the refused commit wrote
        // nothing over it.
        auto changed = files::readFile(sessionFolder / "export-location.json");
        EXPECT_THROW_CASE(publication->commit(), CocoaError, code, Code::fileWriteNoPermission);
        publication->discard();
        EXPECT_FALSE(hasStaging(exportFolder));
        // The subfolders come from prepare() and stay, empty of published files. There is no page
        // and no movie, because the commit stopped before its first move.
        EXPECT_EQ(listing(exportFolder), (Names { "Keyframes", "Screenshots" }));
        EXPECT_EQ(files::readFile(sessionFolder / "export-location.json"), changed);
    }
}

TEST_F(SessionExportsPublicationTest, PublishedNamesNeverLeaveTheExportFolder)
{
    // A marker whose names lead out of the export folder does not decode.
    auto location = marker();
    // Besides climbing and absolute paths, the list has empty, "." and trailing-slash parts. These
    // do not lead out by themselves, but they give one file several spellings, and the marker
    // takes a single plain form.
    for (const char* name :
        { "../../x", "/etc/x", "Screenshots/../../x", "", "Screenshots//a.jpg", "./a", "a/.", "a/" }) {
        SCOPED_TRACE(name);
        auto forged = location;
        forged.files[name] = "capture-a.jpg";
        writeMarker(forged);
        EXPECT_THROW_CASE(prepare(Scope::movieOnly), JsonError, kind, JsonError::Kind::dataCorrupted);
        // A lookup does not throw on such a marker. It falls back to the session folder, as if
        // there were no marker.
        EXPECT_EQ(exports.directory(sessionFolder), sessionFolder);
    }
    auto odd = location;
    // Two leading dots are fine as part of a longer file name; only a whole part equal to ".."
    // climbs. This guards against a check that merely looks at the first characters.
    odd.files["..hidden.jpg"] = "capture-a.jpg";
    writeMarker(odd);
    auto accepted = prepare(Scope::movieOnly);
    ASSERT_TRUE(accepted);
    accepted->discard();
    // Puts the good marker back before the next preparation, which would otherwise work from the
    // odd one.
    writeMarker(location);

    // Placements are checked as well as removals.
    auto publication = prepare(Scope::full);
    ASSERT_TRUE(publication);
    auto staged = publication->prepared.begin()->second;
    // Pairs a file that really is staged with a name one level up, temp/Save/escaped.jpg. Only the
    // name is wrong, so the refusal must come from checking the target.
    publication->prepared = { { "../escaped.jpg", staged } };
    EXPECT_THROW_CASE(publication->commit(), CocoaError, code, Code::fileWriteNoPermission);
    // From the export folder this climbs to temp/Sessions, the parent of the session folder. The
    // prepared files are cleared next, so that the error can come from the removal alone.
    publication->removed = { "../../Sessions" };
    publication->prepared.clear();
    EXPECT_THROW_CASE(publication->commit(), CocoaError, code, Code::fileWriteNoPermission);
    publication->discard();
    EXPECT_FALSE(files::fileExists(temp / "Save" / "escaped.jpg"));
    EXPECT_TRUE(files::fileExists(sessionFolder));
}

// Before it moves in new names, a commit first adds them to the marker, and it drops the old ones
// at the end. Stopped halfway, the marker may list too much but not too little, so the next
// publication can still clean up.
TEST_F(SessionExportsPublicationTest, FailedCommitListsEveryNameItMayHaveMovedIn)
{
    publish(Scope::full);
    auto published = marker();
    // The third capture gives way to a new one at 0:30; the commit then fails after the moves, as
    // a process killed there would stop, at something the user put where the page goes.
    session.captures[2] = Capture(30, std::nullopt, "capture-c.jpg", CaptureKind::gesture, 1, {});
    files::removeItem(exportFolder / "Prompt.html");
    // A folder with something in it cannot be replaced by moving a file onto it, so the commit
    // fails at the page.
    files::createDirectory(exportFolder / "Prompt.html" / "x", files::IntermediateDirectories::create);
    auto publication = prepare(Scope::full);
    ASSERT_TRUE(publication);
    EXPECT_THROW(publication->commit(), CocoaError);
    publication->discard();

    // The marker lists the old names as they were and the new one with its source, so nothing
    // moved in is unknown to the next publication.
    auto interim = published;
    // Screenshots/01_05.jpg stays listed next to the new name, since the failed commit never
    // reached its last step. Six entries have become seven.
    interim.files["Screenshots/00_30.jpg"] = "capture-c.jpg";
    EXPECT_EQ(marker(), interim);
    EXPECT_EQ(exported("Screenshots/00_30.jpg"), captureC);

    // The user removes that capture: the next publication removes its file with the rest.
    session.captures.pop_back();
    // The obstacle must go first, or this publication would fail at the page like the one before.
    files::removeItem(exportFolder / "Prompt.html");
    exports.publish(session, sessionFolder);
    EXPECT_EQ(listing(exportFolder / "Screenshots"), (Names { "00_05-2.jpg", "00_05.jpg" }));
    // Two screenshots, two keyframes and the movie: both 00_30 and the older 01_05 have left the
    // marker.
    EXPECT_EQ(marker().files.size(), 5u);
    // A commit that moves in no new name leaves the marker alone until its last step.
    auto unchanged = files::readFile(sessionFolder / "export-location.json");
    // Only a file whose name the marker already lists is missing now. Putting it back needs no
    // early marker update, although the commit fails at the page again.
    files::removeItem(exportFolder / "Screenshots" / "00_05.jpg");
    files::removeItem(exportFolder / "Prompt.html");
    files::createDirectory(exportFolder / "Prompt.html" / "x", files::IntermediateDirectories::create);
    auto refill = prepare(Scope::full);
    ASSERT_TRUE(refill);
    EXPECT_THROW(refill->commit(), CocoaError);
    refill->discard();
    EXPECT_EQ(files::readFile(sessionFolder / "export-location.json"), unchanged);
    EXPECT_EQ(exported("Screenshots/00_05.jpg"), captureA);
}

// What killed operations leave directly inside the session folder and the export folder goes with
// the next sweep; look-alikes, links and a preparation still in progress stay.
TEST_F(SessionExportsPublicationTest, LeftoversOfKilledOperationsGoAndNothingElse)
{
    publish(Scope::full);
    auto uuid = [] { return platform::UUID::generate().uuidString(); };
    auto file = [](const Path& path) { files::writeFile(path, std::string_view("x"), files::WriteOption::plain); };
    auto folder = [](const Path& path) { files::createDirectory(path, files::IntermediateDirectories::create); };

    // Every name ends in a full UUID or in sixteen hex digits before ".tmp", in either case of
    // letters. The first entry becomes a folder with content, the others plain files, which is why
    // the loop below starts at 1.
    const std::vector<Path> leftovers = {
        exportFolder / (".Writing-" + uuid()),
        exportFolder / (".orvek-write-check-" + uuid()),
        exportFolder / ".Prompt.html.0123456789abcdef.tmp",
        sessionFolder / ".export-location.json.fedcba9876543210.tmp",
        sessionFolder / ".prompt.txt.0123456789ABCDEF.tmp",
        sessionFolder / (".orvek-write-check-" + uuid()),
    };
    folder(leftovers[0] / "Screenshots");
    file(leftovers[0] / "3F2504E0-4F89-11D3-9A0C-0305E82C3301"); // a partial copy
    for (std::size_t i = 1; i < leftovers.size(); ++i)
        file(leftovers[i]);

    const Path outside = temp / "Outside";
    folder(outside);
    file(outside / "keep.jpg");
    // Each name misses the pattern by one detail: no UUID, a "g" among the hex digits, a file name
    // that is not accepted, or nothing after the prefix. The first is a folder like a real staging
    // folder, so only its name can save it.
    const std::vector<Path> kept = {
        exportFolder / ".Writing-not-a-uuid",
        exportFolder / ".Prompt.html.0123456789abcdeg.tmp",
        exportFolder / ".Recording.mp4.0123456789abcdef.tmp", // not written on the main thread
        exportFolder / "notes.txt",
        sessionFolder / ".keyframes.json.0123456789abcdef.tmp",
        sessionFolder / ".orvek-write-check-",
    };
    folder(kept[0]);
    for (std::size_t i = 1; i < kept.size(); ++i)
        file(kept[i]);
    // The name is a perfect staging name, but it is a link. Following it would delete the content
    // of a folder elsewhere, so both the link and keep.jpg behind it must survive.
    const Path linkedStaging = exportFolder / (".Writing-" + uuid());
    std::filesystem::create_directory_symlink(outside, linkedStaging);
    // Write probes are plain files, so a folder with a probe's name is not one of them and stays.
    const Path probeFolder = exportFolder / (".orvek-write-check-" + uuid());
    folder(probeFolder);
    // A preparation that is copying right now keeps its staging folder.
    auto inProgress = prepare(Scope::full);
    ASSERT_TRUE(inProgress);

    // The predicate tells which files of the session folder may have temporary copies to sweep.
    // The one of export-location.json goes although the predicate accepts just prompt.txt, and the
    // one of keyframes.json stays because it does not.
    SessionExports::removeLeftovers(sessionFolder, [](std::string_view name) { return name == "prompt.txt"; });
    for (const auto& path : leftovers)
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_symlink(linkedStaging));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(probeFolder));
    EXPECT_TRUE(std::filesystem::is_directory(inProgress->staging));
    // That the commit still goes through proves that the sweep took nothing from the staging
    // folder.
    inProgress->commit();
    inProgress->discard();

    // An export folder that is not the marker's any more is not ours to clean.
    const Path stale = exportFolder / (".Writing-" + uuid());
    folder(stale);
    std::filesystem::rename(exportFolder, temp / "Moved");
    folder(exportFolder);
    // Moves the leftover into the new folder at the old path. Its name would qualify for removal,
    // so only the folder's identity, which no longer fits the marker, keeps it.
    std::filesystem::rename(temp / "Moved" / stale.filename(), stale);
    SessionExports::removeLeftovers(sessionFolder, {});
    EXPECT_TRUE(std::filesystem::is_directory(stale));
}

TEST_F(SessionExportsPublicationTest, IllFormedPromptBytesBecomeReplacementCharacters)
{
    auto publication = prepare(Scope::full);
    ASSERT_TRUE(publication);
    // The byte E9 opens a three-byte UTF-8 sequence, but a newline follows, so the text is
    // ill-formed. Such bytes can come from a folder name, which Linux does not require to be
    // UTF-8.
    publication->prompt = std::string("Folder: /tmp/caf\xE9\n");
    publication->commit();

    auto page = exported("Prompt.html");
    std::string text(page.begin(), page.end());
    // The prompt is held as plain text and becomes HTML on commit. The single bad byte turns into
    // U+FFFD, the bytes EF BF BD, and the newline after it is kept.
    EXPECT_EQ(text, Output::html("Folder: /tmp/caf\xEF\xBF\xBD\n"));
    // Repairing the page again changes nothing, so no ill-formed byte is left in it.
    EXPECT_EQ(platform::repairingUTF8(text), text);
}
