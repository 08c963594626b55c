// The paged session list, the detail cache keyed by the store's revision, and review edits of
// stored captures with their undo record.

#include "AppModelTestSupport.h"

#include "Platform/Files/FileSystem.h"

#include <limits>
#include <sqlite3.h>

namespace orvek {
namespace {

namespace files = platform::files;

class AppModelSessionListTest : public testing::AppModelFixture {
protected:
    // Stores `count` more sessions, each a second younger than the one before; their ids, oldest
    // first.
    std::vector<platform::UUID> addSessions(int count)
    {
        std::vector<platform::UUID> ids;
        for (int index = 0; index < count; ++index) {
            Session session(scheduler.clock()->date().addingTimeInterval(++m_created));
            store->create(session);
            ids.push_back(session.id);
        }
        return ids;
    }

    // A stored session with one manual capture whose image exists.
    Session sessionWithCapture()
    {
        Session session(scheduler.clock()->date());
        session.captures.emplace_back(1.0, std::nullopt, "shot.jpg", CaptureKind::manual, 1,
            std::vector<std::vector<Point>> {});
        store->create(session);
        files::writeFile(store->directory(session.id) / "shot.jpg", "jpeg", files::WriteOption::plain);
        return session;
    }

    // An edit that removes the session's first capture through the store.
    AppModel::ReviewEdit removeFirstCapture(int* calls = nullptr)
    {
        auto target = store;
        return [target, calls](const Session& session) {
            if (calls) {
                ++*calls;
            }
            return target->removeCapture(session.captures.at(0).id, session.id);
        };
    }

private:
    double m_created = 0;
};

TEST_F(AppModelSessionListTest, PagesOfFiftyAreClamped)
{
    struct Row {
        int stored; // sessions in the store when the page is asked for
        std::int64_t requested;
        std::int64_t page;
        std::size_t shown;
    };
    const Row rows[] = {
        { 0, 2, 0, 0 },
        { 0, -3, 0, 0 },
        { 50, 1, 0, 50 },
        { 51, 1, 1, 1 },
        { 51, -3, 0, 50 },
        { 51, 7, 1, 1 },
    };
    std::vector<platform::UUID> ids;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.stored) + " sessions, page " + std::to_string(row.requested));
        auto added = addSessions(row.stored - static_cast<int>(ids.size()));
        ids.insert(ids.end(), added.begin(), added.end());
        model->reload();
        model->changeSessionPage(row.requested);
        EXPECT_EQ(model->sessionCount, row.stored);
        EXPECT_EQ(model->sessionPage, row.page);
        EXPECT_EQ(model->sessions->size(), row.shown);
    }

    // Newest first: the second page holds the oldest session.
    model->changeSessionPage(1);
    ASSERT_EQ(model->sessions->size(), 1u);
    EXPECT_EQ(model->sessions->front().id, ids.front());
    model->changeSessionPage(0);
    EXPECT_EQ(model->sessions->front().id, ids.back());

    // Deleting the last session of the last page moves the page back at the next refresh.
    model->changeSessionPage(1);
    store->delete_(ids.front());
    model->reload();
    EXPECT_EQ(model->sessionCount, 50);
    EXPECT_EQ(model->sessionPage, 0);
    EXPECT_EQ(model->sessions->size(), 50u);
}

TEST_F(AppModelSessionListTest, AListThatCannotBeReadKeepsWhatItShowed)
{
    addSessions(2);
    model->reload();
    ASSERT_EQ(model->sessions->size(), 2u);
    // The index's session table goes away behind the store's back.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->databaseURL().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "ALTER TABLE sessions RENAME TO sessions_gone", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(database);

    model->changeSessionPage(0);
    EXPECT_EQ(model->message(), "Could not load your sessions. Try reopening Orvek.");
    EXPECT_EQ(model->noticeMessage, model->message());
    EXPECT_EQ(model->sessionCount, 2);
    EXPECT_EQ(model->sessions->size(), 2u);
}

TEST_F(AppModelSessionListTest, DetailIsCachedByStoreRevision)
{
    Session session = storedSession();
    Session other = storedSession();
    auto first = model->sessionDetail(session.id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, session.id);
    ASSERT_TRUE(model->detailCache);
    EXPECT_EQ(model->detailCache->revision, store->revision(session.id).value_or(-1));

    // Same revision: the cached session comes back without loading (a mark on the cached copy
    // shows it).
    model->detailCache->session.customTitle = "cached";
    EXPECT_EQ(model->sessionDetail(session.id)->customTitle.value_or(""), "cached");

    // A save raises the revision: loaded again.
    store->rename(session.id, "Renamed");
    auto renamed = model->sessionDetail(session.id);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->customTitle.value_or(""), "Renamed");
    EXPECT_EQ(model->detailCache->revision, store->revision(session.id).value_or(-1));

    // Another session replaces the one entry.
    EXPECT_EQ(model->sessionDetail(other.id)->id, other.id);
    EXPECT_EQ(model->detailCache->session.id, other.id);

    // A session that is gone: nothing, and the cache forgets it only when it held it.
    store->delete_(session.id);
    EXPECT_FALSE(model->sessionDetail(session.id));
    ASSERT_TRUE(model->detailCache);
    store->delete_(other.id);
    EXPECT_FALSE(model->sessionDetail(other.id));
    EXPECT_FALSE(model->detailCache);

    // reload() drops the cache.
    Session third = storedSession();
    ASSERT_TRUE(model->sessionDetail(third.id));
    model->reload();
    EXPECT_FALSE(model->detailCache);
}

TEST_F(AppModelSessionListTest, AnEditIsRecordedOnceAndCanBeUndone)
{
    Session session = sessionWithCapture();
    model->reload();
    ASSERT_EQ(model->sessions->front().screenshotCount, 1);
    ASSERT_TRUE(model->sessionDetail(session.id));

    EXPECT_TRUE(model->editReviewCaptures(session.id, removeFirstCapture()));
    EXPECT_EQ(model->captureUndoRevision, 1);
    EXPECT_EQ(model->sessions->front().screenshotCount, 0); // the list was reloaded
    EXPECT_FALSE(model->detailCache);
    EXPECT_TRUE(model->captureUndoHistory.canUndo(session.id));
    EXPECT_EQ(model->message(), "");

    auto restored = model->captureUndoHistory.undo(session.id, *store);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->captures.size(), 1u);
    EXPECT_EQ(store->load(session.id)->captures.size(), 1u);
    EXPECT_FALSE(model->captureUndoHistory.canUndo(session.id));

    // An edit that changes nothing is applied without an undo entry.
    EXPECT_TRUE(model->editReviewCaptures(session.id, [](const Session& stored) { return stored; }));
    EXPECT_EQ(model->captureUndoRevision, 2);
    EXPECT_FALSE(model->captureUndoHistory.canUndo(session.id));
}

TEST_F(AppModelSessionListTest, RefusedEditsDoNotCallTheEdit)
{
    Session session = sessionWithCapture();
    struct Row {
        const char* name;
        std::function<void(AppModel&)> setUp;
        platform::UUID target;
    };
    const Row rows[] = {
        { "busy", [](AppModel& model) { model.busy = true; }, session.id },
        { "processing",
            [id = session.id](AppModel& model) { model.processingTasks[id] = platform::Task<void> {}; },
            session.id },
        { "not stored", [](AppModel&) {}, platform::UUID::generate() },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model = makeModel();
        row.setUp(*model);
        int calls = 0;
        EXPECT_FALSE(model->editReviewCaptures(row.target, removeFirstCapture(&calls)));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(model->captureUndoRevision, 0);
        EXPECT_EQ(model->message(), "");
    }
    EXPECT_EQ(store->load(session.id)->captures.size(), 1u);
}

TEST_F(AppModelSessionListTest, FailedEditsShowTheMessageAndKeepTheList)
{
    const std::string failed = "Could not save the screenshot edit. Try again.";

    // The edit itself fails.
    Session session = sessionWithCapture();
    model->reload();
    EXPECT_FALSE(model->editReviewCaptures(
        session.id, [](const Session&) -> Session { throw std::runtime_error("disk full"); }));
    EXPECT_EQ(model->message(), failed);
    EXPECT_EQ(model->noticeMessage, failed);
    EXPECT_EQ(model->captureUndoRevision, 0);

    // The undo record fails after the edit saved: the change stays, without an undo entry, and
    // the list still shows what it showed.
    model = makeModel();
    model->reload();
    model->detailCache = AppModel::DetailCache { 1, session };
    auto removeThenBreak = [edit = removeFirstCapture()](const Session& stored) {
        Session changed = edit(stored);
        changed.captures.emplace_back(std::numeric_limits<double>::quiet_NaN(), std::nullopt, "other.jpg",
            CaptureKind::manual, 1, std::vector<std::vector<Point>> {});
        return changed;
    };
    EXPECT_FALSE(model->editReviewCaptures(session.id, removeThenBreak));
    EXPECT_EQ(model->message(), failed);
    EXPECT_EQ(model->captureUndoRevision, 0);
    EXPECT_FALSE(model->captureUndoHistory.canUndo(session.id));
    EXPECT_TRUE(store->load(session.id)->captures.empty());
    EXPECT_EQ(model->sessions->front().screenshotCount, 1);
    EXPECT_TRUE(model->detailCache);
    EXPECT_EQ(log->entries().back().message, failed);
}

} // namespace
} // namespace orvek
