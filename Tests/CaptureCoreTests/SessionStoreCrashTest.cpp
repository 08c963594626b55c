// Crash safety of saving and publishing. A child process saves a series of revisions of one session
// and is killed (SIGKILL) at one of its changes to the file system; a fresh store then publishes the
// stored revision once, as the next run of the application would. The export folder must then hold
// exactly one publication of that revision, and neither folder anything a killed step left behind.

#include "CaptureCore/Session/SessionExports.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/TimeZone.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvek;
namespace files = orvek::platform::files;
using orvek::platform::Date;
using orvek::testing::readText;
using orvek::testing::TemporaryDirectory;
using orvek::testing::writeText;
using Path = std::filesystem::path;

namespace {

// The captures of one revision: time in seconds and image file in the session folder.
using Revision = std::vector<std::pair<double, std::string>>;

// Names come and go, and one name changes its source (00_05: a.jpg, then c.jpg).
const std::vector<Revision> revisions = {
    { { 5, "a.jpg" } },
    { { 5, "a.jpg" }, { 65, "b.jpg" } },
    { { 65, "b.jpg" } },
    { { 30, "c.jpg" }, { 65, "b.jpg" } },
    { { 5, "c.jpg" }, { 65, "b.jpg" } },
    { { 5, "a.jpg" }, { 30, "c.jpg" } },
};

const std::map<std::string, std::string> images = {
    { "a.jpg", "\xFF\xD8\xFF\xE0 first image" },
    { "b.jpg", "\xFF\xD8\xFF\xE0 second image" },
    { "c.jpg", "\xFF\xD8\xFF\xE0 third image" },
};

// The change at which the child ends itself (0: none), and the changes seen so far.
int killAt = 0;
int changes = 0;

void countChange(std::string_view, const Path&)
{
    if (++changes == killAt)
        ::kill(::getpid(), SIGKILL);
}

// A store on <folder>/Sessions with its export writer on <folder>/Save.
std::unique_ptr<SessionStore> openStore(const Path& folder)
{
    auto store = std::make_unique<SessionStore>(folder / "Sessions");
    store->setExports(std::make_shared<SessionExports>(folder / "Save", folder / "Fallback",
        [](const Path&) { return true; }, SessionExports::PrepareRoot {},
        [] { return *platform::TimeZone::named("UTC"); }));
    return store;
}

// Every item under `folder` (links not followed), as relative paths in order.
std::vector<std::string> tree(const Path& folder)
{
    std::vector<std::string> items;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        items.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(items.begin(), items.end());
    return items;
}

class SessionStoreCrashTest : public ::testing::Test {
protected:
    // A stored session (created, with its export folder) and its image files.
    void createSession(const Path& folder)
    {
        auto store = openStore(folder);
        store->create(session);
        for (const auto& [name, bytes] : images)
            writeText(store->directory(session.id) / name, bytes);
    }

    // Saves every revision in turn (each a record save and a full publication).
    void saveRevisions(const Path& folder)
    {
        auto store = openStore(folder);
        Session revised = session;
        for (const auto& revision : revisions) {
            revised.captures.clear();
            for (const auto& [time, file] : revision)
                revised.captures.push_back(Capture(time, std::nullopt, file, CaptureKind::manual, 1, {}));
            store->save(revised);
        }
    }

    // What the next run does first: publish the stored revision again, or save a revision
    // without the captures (the user removed them), which no file a killed publication moved in
    // may survive.
    enum class NextRun { publishStored, removeCaptures };

    // The export folder and the session folder after the next run's publication.
    void expectExactlyOnePublicationAfter(NextRun next, const Path& folder)
    {
        auto store = openStore(folder);
        auto stored = store->load(session.id);
        ASSERT_TRUE(stored);
        if (next == NextRun::publishStored) {
            store->publish(*stored);
        } else {
            stored->captures.clear();
            store->save(*stored);
        }
        expectExactly(*store, *stored);
    }

    void expectExactly(SessionStore& store, const Session& stored)
    {
        SCOPED_TRACE(std::to_string(stored.captures.size()) + " captures");

        Path sessionFolder = store.directory(session.id);
        Path exportFolder = store.resultDirectory(session.id);
        std::vector<double> times;
        for (const auto& capture : stored.captures)
            times.push_back(capture.time);
        auto names = SessionExports::imageNames(times, "Screenshots");

        std::vector<std::string> expected = { "Keyframes", "Prompt.html", "Screenshots" };
        std::map<std::string, std::string> mapping;
        Session published = stored;
        for (std::size_t i = 0; i < names.size(); ++i) {
            expected.push_back(names[i]);
            mapping[names[i]] = stored.captures[i].filename;
            published.captures[i].filename = names[i];
            EXPECT_EQ(readText(exportFolder / names[i]), images.at(stored.captures[i].filename)) << names[i];
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(exportFolder), expected);
        EXPECT_EQ(readText(exportFolder / "Prompt.html"),
            Output::html(Output::text(published, exportFolder, std::nullopt, "Recording.mp4", false, false,
                Output::Preparation::complete)));
        auto marker = platform::decodeJson<SessionExports::Location>(
            platform::parseJson(files::readFile(sessionFolder / SessionExports::markerName)));
        EXPECT_EQ(marker.files, mapping);
        EXPECT_EQ(tree(sessionFolder),
            (std::vector<std::string> { "a.jpg", "b.jpg", "c.jpg", "export-location.json", "frames" }));
    }

    Session session { Date::fromTimeIntervalSince1970(1709665650) };
};

} // namespace

TEST_F(SessionStoreCrashTest, KillsDuringSaveAndPublishLeaveOnePublicationOfTheStoredRevision)
{
    // How many changes the whole series makes, counted in this process.
    int total = 0;
    {
        TemporaryDirectory temp;
        createSession(temp.path());
        changes = 0;
        files::setChangeObserver(&countChange);
        saveRevisions(temp.path());
        files::setChangeObserver(nullptr);
        total = changes;
        expectExactlyOnePublicationAfter(NextRun::publishStored, temp.path());
    }
    ASSERT_GT(total, 50);

    constexpr int kills = 50;
    for (int i = 0; i < kills; ++i) {
        // Two runs per step, one of each kind of next run.
        const int step = 1 + (i / 2) * total / (kills / 2);
        SCOPED_TRACE("killed at change " + std::to_string(step) + " of " + std::to_string(total));
        TemporaryDirectory temp;
        createSession(temp.path());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            changes = 0;
            killAt = step;
            files::setChangeObserver(&countChange);
            try {
                saveRevisions(temp.path());
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(3); // not killed: the count was wrong
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        expectExactlyOnePublicationAfter(i % 2 ? NextRun::removeCaptures : NextRun::publishStored, temp.path());
        if (::testing::Test::HasFailure())
            break;
    }
}
