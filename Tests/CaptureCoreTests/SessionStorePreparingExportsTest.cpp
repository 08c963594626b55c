#include "CaptureCore/Session/SessionExports.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Time/TimeZone.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

using namespace orvek;
namespace files = orvek::platform::files;
using orvek::platform::Awaitable;
using orvek::platform::CancellationError;
using orvek::platform::CocoaError;
using orvek::platform::Date;
using orvek::platform::Task;
using orvek::platform::TestScheduler;
using orvek::testing::TemporaryDirectory;
using Code = CocoaError::Code;
using Path = std::filesystem::path;
using PublicationFailure = SessionStore::PublicationFailure;

using orvek::testing::readText;
using orvek::testing::writeText;
using orvek::testing::listing;

namespace {

const std::string jpeg = "\xFF\xD8\xFF\xE0 image";

// The failure record as written; time 1709665650 s since 1970 on the virtual clock.
std::string expectedRecord(bool cancelled, int code, const std::string& domain, const std::string& stage)
{
    return std::string(R"({"at":1709665650,"cancelled":)") + (cancelled ? "true" : "false")
        + R"(,"code":)" + std::to_string(code) + R"(,"domain":")" + domain + R"(","stage":")" + stage + R"("})";
}

// A stored session with one published screenshot, an export writer on <temp>/Save (fallback
// <temp>/Fallback), and the store's calls run as tasks on the virtual main loop.
class SessionStorePreparingExportsTest : public ::testing::Test {
protected:
    SessionStorePreparingExportsTest()
    {
        scheduler.clock()->setDate(Date::fromTimeIntervalSince1970(1709665650));
        store.setExports(std::make_shared<SessionExports>(temp / "Save", temp / "Fallback",
            [](const Path&) { return true; }, SessionExports::PrepareRoot {},
            [] { return *platform::TimeZone::named("UTC"); }));
        store.create(session);
        folder = store.directory(session.id);
        writeText(folder / "first.jpg", jpeg);
        session.captures = { Capture(5, std::nullopt, "first.jpg", CaptureKind::manual, 1, {}) };
        store.save(session);
        exported = store.resultDirectory(session.id);
    }

    using Call = std::function<Awaitable<void>(SessionStore&, Session)>;

    static Awaitable<void> publishFull(SessionStore& store, Session session)
    {
        co_await store.publishPreparingExports(session, Output::Preparation::complete);
    }

    // Starts a call as a task on the main loop; the test runs the scheduler.
    Task<void> start(Call call = publishFull)
    {
        return Task<void>::spawn(platform::mainExecutor(),
            [this, call, copy = session]() -> Awaitable<void> { co_await call(store, copy); });
    }

    // Runs `action` on the main loop once the copying of a preparation is done and before the
    // waiting call is back: the moment its staging folder exists.
    void betweenThePhases(std::function<void()> action)
    {
        auto attempts = std::make_shared<int>(0);
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, action, attempts, weak = std::weak_ptr(poll)] {
            if (hasStaging(store.resultDirectory(session.id))) {
                action();
                injected = true;
            } else if (++*attempts < 1000) {
                platform::MainLoop::shared().post(*weak.lock());
            }
        };
        platform::MainLoop::shared().post(*poll);
        polls.push_back(poll);
    }

    // Runs the task to its end and returns its error.
    std::exception_ptr finish(const Task<void>& task)
    {
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
        try {
            task.result();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    std::string record() const
    {
        Path path = folder / SessionStore::exportFailureName;
        return files::fileExists(path) ? readText(path) : "(none)";
    }

    bool hasStaging(const Path& exportFolder) const
    {
        for (const auto& name : listing(exportFolder))
            if (name.starts_with(".Writing-"))
                return true;
        return false;
    }

    TemporaryDirectory temp;
    TestScheduler scheduler;
    SessionStore store { temp / "Sessions", scheduler.clock() };
    Session session { Date::fromTimeIntervalSince1970(1709665650) };
    Path folder;
    Path exported;
    bool injected = false;
    std::vector<std::shared_ptr<std::function<void()>>> polls;
};

// Throws the error, or a plain runtime_error when there was none (so the expectation names it).
void rethrow(const std::exception_ptr& error)
{
    if (!error)
        throw std::runtime_error("the call succeeded");
    std::rethrow_exception(error);
}

template <typename E> const E* as(const std::exception_ptr& error, E& storage)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& caught) {
        storage = caught;
        return &storage;
    } catch (...) {
    }
    return nullptr;
}

// Whether the failure record still existed when the commit made its first change: the marker's
// rewrite or a move into the export folder. Seen through the file system's change observer.
struct CommitWatch {
    Path record;
    std::optional<bool> recordAtCommit;

    static inline CommitWatch* current = nullptr;

    static void observe(std::string_view operation, const Path& path)
    {
        bool commitStep = operation == "moveItem" || operation == "replaceItem"
            || (operation == "writeFile" && path.filename() == SessionExports::markerName);
        if (current && commitStep && !current->recordAtCommit)
            current->recordAtCommit = files::fileExists(current->record);
    }

    explicit CommitWatch(Path recordPath)
        : record(std::move(recordPath))
    {
        current = this;
        files::setChangeObserver(&observe);
    }
    ~CommitWatch()
    {
        files::setChangeObserver(nullptr);
        current = nullptr;
    }
};

} // namespace

// A preparation after a killed one: the leftovers go, and the old failure record is gone before
// the commit begins (a kill during the commit must not leave it beside the new export).
TEST_F(SessionStorePreparingExportsTest, CleansUpAfterAKilledPreparationAndDropsTheRecordBeforeTheCommit)
{
    writeText(folder / "second.jpg", jpeg);
    session.captures.push_back(Capture(65, std::nullopt, "second.jpg", CaptureKind::manual, 1, {}));
    writeText(folder / SessionStore::exportFailureName, "{}");
    const Path staging = exported / ".Writing-3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    files::createDirectory(staging, files::IntermediateDirectories::require);
    writeText(staging / "3F2504E0-4F89-11D3-9A0C-0305E82C3302", "partial");
    const Path temporaries[] = { folder / ".export-failure.json.0123456789abcdef.tmp",
        folder / ".processing.json.0123456789abcdef.tmp", folder / ".drawing-3F2504E0-4F89-11D3-9A0C-0305E82C3301.jpg.0123456789abcdef.tmp",
        exported / ".Prompt.html.0123456789abcdef.tmp" };
    for (const auto& path : temporaries)
        writeText(path, "x");

    CommitWatch watch(folder / SessionStore::exportFailureName);
    EXPECT_EQ(finish(start()), nullptr);
    ASSERT_TRUE(watch.recordAtCommit) << "the commit changed nothing";
    EXPECT_FALSE(*watch.recordAtCommit);
    EXPECT_EQ(record(), "(none)");
    EXPECT_EQ(listing(exported), (std::vector<std::string> { "Keyframes", "Prompt.html", "Screenshots" }));
    EXPECT_EQ(listing(exported / "Screenshots"), (std::vector<std::string> { "00_05.jpg", "01_05.jpg" }));
    for (const auto& path : temporaries)
        EXPECT_FALSE(files::fileExists(path)) << path;
}

TEST_F(SessionStorePreparingExportsTest, PublishesByScopeAndRemovesAnEarlierRecord)
{
    writeText(folder / "second.jpg", jpeg);
    writeText(folder / "walkthrough.mp4", "movie");
    session.captures.push_back(Capture(65, std::nullopt, "second.jpg", CaptureKind::manual, 1, {}));
    writeText(folder / SessionStore::exportFailureName, "{}");

    // The movie alone: the new screenshot waits for a fuller publication.
    auto movie = start([](SessionStore& store, Session session) -> Awaitable<void> {
        co_await store.publishMoviePreparingExports(session);
    });
    EXPECT_EQ(finish(movie), nullptr);
    EXPECT_EQ(readText(exported / "Recording.mp4"), "movie");
    EXPECT_EQ(listing(exported / "Screenshots"), std::vector<std::string> { "00_05.jpg" });
    EXPECT_EQ(record(), "(none)");

    // Saving writes the record first, then publishes everything.
    std::int64_t revision = *store.revision(session.id);
    auto saved = start([](SessionStore& store, Session session) -> Awaitable<void> {
        co_await store.savePreparingExports(session, Output::Preparation::complete);
    });
    EXPECT_EQ(finish(saved), nullptr);
    EXPECT_EQ(store.revision(session.id), revision + 1);
    EXPECT_EQ(store.load(session.id)->captures.size(), 2u);
    EXPECT_EQ(listing(exported / "Screenshots"), (std::vector<std::string> { "00_05.jpg", "01_05.jpg" }));
    EXPECT_FALSE(hasStaging(exported));

    // Without an export writer only the checks run, and a success still clears the record.
    store.setExports(nullptr);
    writeText(folder / SessionStore::exportFailureName, "{}");
    session.captures.clear();
    EXPECT_EQ(finish(start()), nullptr);
    EXPECT_EQ(record(), "(none)");
    EXPECT_EQ(listing(exported / "Screenshots"), (std::vector<std::string> { "00_05.jpg", "01_05.jpg" }));
}

TEST_F(SessionStorePreparingExportsTest, ChecksFailInTheMetadataStage)
{
    // A record that the index no longer has.
    Session unknown(session.createdAt);
    files::createDirectory(store.directory(unknown.id), files::IntermediateDirectories::require);
    auto task = Task<void>::spawn(platform::mainExecutor(), [this, unknown]() -> Awaitable<void> {
        co_await store.publishPreparingExports(unknown, Output::Preparation::complete);
    });
    EXPECT_THROW_CASE(rethrow(finish(task)), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_EQ(readText(store.directory(unknown.id) / SessionStore::exportFailureName),
        expectedRecord(false, 4, "NSCocoaErrorDomain", "metadata"));

    // A deleted session: the record has nowhere to go, the error is thrown all the same.
    store.delete_(session.id);
    EXPECT_THROW_CASE(rethrow(finish(start())), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_FALSE(files::fileExists(folder));

    // A link named like the session leads nowhere, and no record is written through it.
    files::createDirectory(temp / "elsewhere", files::IntermediateDirectories::require);
    std::filesystem::create_directory_symlink(temp / "elsewhere", folder);
    EXPECT_THROW_CASE(rethrow(finish(start())), CocoaError, code, Code::fileNoSuchFile);
    EXPECT_TRUE(listing(temp / "elsewhere").empty());
}

TEST_F(SessionStorePreparingExportsTest, ASaveBetweenThePhasesMakesThePreparationStale)
{
    writeText(folder / "second.jpg", jpeg);
    session.captures.push_back(Capture(65, std::nullopt, "second.jpg", CaptureKind::manual, 1, {}));
    auto before = listing(exported / "Screenshots");

    auto task = start();
    betweenThePhases([this] { store.saveMetadata(*store.load(session.id)); });
    std::exception_ptr error = finish(task);
    ASSERT_TRUE(injected);

    PublicationFailure failure = PublicationFailure::stale();
    ASSERT_TRUE(as(error, failure)) << "expected the stale failure";
    EXPECT_EQ(failure.failureCase, PublicationFailure::Case::stale);
    EXPECT_EQ(record(), expectedRecord(false, 1, "application", "validate_revision"));
    // The export folder is as it was, the staged copy gone, and no relocation was tried.
    EXPECT_EQ(listing(exported / "Screenshots"), before);
    EXPECT_FALSE(hasStaging(exported));
    EXPECT_EQ(store.resultDirectory(session.id), exported);
    EXPECT_TRUE(listing(temp / "Fallback").empty());

    // The next preparation publishes and clears the record.
    EXPECT_EQ(finish(start()), nullptr);
    EXPECT_EQ(listing(exported / "Screenshots"), (std::vector<std::string> { "00_05.jpg", "01_05.jpg" }));
    EXPECT_EQ(record(), "(none)");
}

TEST_F(SessionStorePreparingExportsTest, ACancelledCallerGetsTheCancellation)
{
    writeText(folder / "second.jpg", jpeg);
    session.captures.push_back(Capture(65, std::nullopt, "second.jpg", CaptureKind::manual, 1, {}));
    auto before = listing(exported / "Screenshots");
    struct Case {
        const char* name;
        bool beforeTheCopy;
        const char* stage;
    };
    const Case cases[] {
        { "cancelled before the copying", true, "prepare" },
        { "cancelled while the copy waits for the main loop", false, "validate_revision" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = start();
        if (c.beforeTheCopy)
            task.cancel();
        else
            betweenThePhases([task] { task.cancel(); });
        EXPECT_THROW_CASE(rethrow(finish(task)), CancellationError, what(),
            std::string("The operation was cancelled."));
        EXPECT_EQ(record(), expectedRecord(true, 1, "application", c.stage));
        EXPECT_EQ(listing(exported / "Screenshots"), before);
        EXPECT_FALSE(hasStaging(exported));
        EXPECT_TRUE(listing(temp / "Fallback").empty());
    }
}

TEST_F(SessionStorePreparingExportsTest, ACommitFailureMovesTheExportAndTriesOnceMore)
{
    // Something in the way of the prompt page: the commit fails, the preparation does not.
    files::removeItem(exported / "Prompt.html");
    files::createDirectory(exported / "Prompt.html", files::IntermediateDirectories::require);
    writeText(exported / "Prompt.html" / "blocker", "x");

    EXPECT_EQ(finish(start()), nullptr);
    Path moved = store.resultDirectory(session.id);
    EXPECT_EQ(moved.parent_path(), temp / "Fallback");
    EXPECT_EQ(listing(moved), (std::vector<std::string> { "Keyframes", "Prompt.html", "Screenshots" }));
    EXPECT_EQ(listing(moved / "Screenshots"), std::vector<std::string> { "00_05.jpg" });
    EXPECT_EQ(record(), "(none)");
    EXPECT_TRUE(files::fileExists(exported / "Prompt.html" / "blocker")) << "the old folder is left alone";

    // Under the fallback root the export is not moved again: the failure is recorded and thrown.
    files::removeItem(moved / "Prompt.html");
    files::createDirectory(moved / "Prompt.html", files::IntermediateDirectories::require);
    writeText(moved / "Prompt.html" / "blocker", "x");
    session.captures.clear();
    std::exception_ptr error = finish(start());
    CocoaError cocoa(Code::fileWriteUnknown);
    ASSERT_TRUE(as(error, cocoa)) << "expected the commit's own error";
    EXPECT_EQ(record(), expectedRecord(false, static_cast<int>(cocoa.code), "NSCocoaErrorDomain", "commit"));
    EXPECT_EQ(store.resultDirectory(session.id), moved);
    EXPECT_EQ(listing(temp / "Fallback").size(), 1u);
}

TEST_F(SessionStorePreparingExportsTest, PreparationFailuresAreRecordedInThePrepareStage)
{
    // A capture image that cannot be read is the session's own fault: no move, thrown at once.
    session.captures.push_back(Capture(65, std::nullopt, "missing.jpg", CaptureKind::manual, 1, {}));
    EXPECT_THROW_CASE(rethrow(finish(start())), CocoaError, code, Code::fileReadCorruptFile);
    EXPECT_EQ(record(), expectedRecord(false, 259, "NSCocoaErrorDomain", "prepare"));
    EXPECT_TRUE(listing(temp / "Fallback").empty());

    // A source the export refuses is the export side's failure: one move, one more attempt, and
    // the second failure is thrown as it was raised.
    writeText(temp / "outside.jpg", jpeg);
    session.captures.back().filename = "../../outside.jpg";
    std::exception_ptr error = finish(start());
    PublicationFailure failure = PublicationFailure::stale();
    ASSERT_TRUE(as(error, failure)) << "expected a destination failure";
    EXPECT_EQ(failure.failureCase, PublicationFailure::Case::destination);
    EXPECT_THROW_CASE(rethrow(failure.underlying), CocoaError, code, Code::fileReadNoPermission);
    EXPECT_EQ(record(), expectedRecord(false, 257, "NSCocoaErrorDomain", "prepare"));
    EXPECT_EQ(listing(temp / "Fallback").size(), 1u) << "exactly one relocation";
    EXPECT_FALSE(hasStaging(store.resultDirectory(session.id)));
}
