// The expiry sweep and list refresh: the expiry notice rules and the work of swept sessions.

#include "AppModelTestSupport.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;

// Compared with both message() and noticeMessage, so the wording has to match the model's text
// character for character.
const std::string expiryNotice
    = "Could not delete some expired sessions. Could not remove their internal app data. Try reopening Orvek.";

// The tests share one pattern: put sessions into the store, call reload(), then look at what the
// sweep did to the store and to the model's messages, tasks and maps. The helpers build a session
// the sweep can delete and one it can't.
class AppModelReloadTest : public testing::AppModelFixture {
protected:
    // A session whose retention ran out 10 days ago.
    Session expiredSession()
    {
        // Retention is counted in days and the date in seconds: created 40 × 86,400 seconds ago
        // and kept for 30 days, the session is 10 days overdue.
        Session session(scheduler.clock()->date().addingTimeInterval(-40 * 86'400.0));
        session.retentionDays = 30;
        store->create(session);
        return session;
    }

    // An expired session whose folder is replaced by a symbolic link: the store refuses to delete
    // what it does not own, so every sweep fails until unblockSweep().
    void blockSweep()
    {
        blocked = expiredSession();
        auto directory = store->directory(blocked.id);
        // The real folder has to go first, because creating the symbolic link fails while
        // something exists at that path.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(folder / "elsewhere");
        std::filesystem::create_directory_symlink(folder / "elsewhere", directory);
    }
    // Removes the link itself and leaves its target alone. The session is still in the store, so
    // the next reload() can sweep it.
    void unblockSweep() { std::filesystem::remove(store->directory(blocked.id)); }

    // A task that runs until cancelled.
    platform::Task<void> longTask()
    {
        auto clock = scheduler.clock();
        // The one-hour sleep keeps the task pending for the whole test, so isCancelled() turns
        // true only if something cancels it.
        return platform::Task<void>::spawn(platform::mainExecutor(),
            [clock]() { return platform::sleep(clock, platform::ClockKind::uptime, std::chrono::hours(1)); });
    }

    // Kept as a member so that unblockSweep() and the tests can find the session by id. It is
    // meaningful only after blockSweep().
    Session blocked;
};

TEST_F(AppModelReloadTest, ExpiryNoticeReplacesOnlyEmptyTransientOrItsOwnMessage)
{
    blockSweep();
    struct Row {
        std::string message;
        bool shown;
    };
    // An empty message and a transient confirmation give way to the notice. The two failure
    // messages stay, since replacing them would hide another problem from the user.
    const Row rows[] = {
        { "", true },
        { "Transcript updated. Click Copy to copy the updated result.", true },
        { "Could not load your sessions. Try reopening Orvek.", false },
        { "Recording could not start.", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // A new model per row starts with expiryCleanupFailureReported unset. With a shared model,
        // the first row's report would silence the second.
        model = makeModel();
        model->setMessage(row.message);
        // setMessage() also fills noticeMessage. Clearing it here means that any text found there
        // after reload() was put there by the sweep.
        model->noticeMessage = "";
        model->reload();
        EXPECT_EQ(model->message(), row.shown ? expiryNotice : row.message);
        EXPECT_EQ(model->noticeMessage, row.shown ? expiryNotice : "");
        EXPECT_EQ(model->expiryCleanupFailureReported, row.shown);
    }

    // Reported once: a later failure over a transient message shows nothing.
    model = makeModel();
    model->reload();
    ASSERT_TRUE(model->expiryCleanupFailureReported);
    // This message is transient, like the second row above, so the flag is what keeps the notice
    // away this time.
    model->setMessage("Copied to clipboard.");
    model->reload();
    EXPECT_EQ(model->message(), "Copied to clipboard.");

    // Not yet reported: a later failure tries again once the message allows it.
    model = makeModel();
    model->setMessage("Recording could not start.");
    model->reload();
    // The flag records that the notice was shown, not that a sweep failed. If it were set here,
    // the failure would never reach the user.
    EXPECT_FALSE(model->expiryCleanupFailureReported);
    model->setMessage("");
    model->reload();
    EXPECT_EQ(model->message(), expiryNotice);
}

TEST_F(AppModelReloadTest, ASuccessfulSweepWithdrawsTheExpiryNoticeOnly)
{
    blockSweep();
    model->reload();
    // Asserted because the checks for empty messages below would prove nothing if the notice had
    // never appeared.
    ASSERT_EQ(model->message(), expiryNotice);
    unblockSweep();
    model->reload();
    // With the flag cleared, a new failure after this success can be reported again.
    EXPECT_FALSE(model->expiryCleanupFailureReported);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->noticeMessage, "");
    EXPECT_FALSE(store->contains(blocked.id));

    // Other messages stay.
    model->setMessage("Recording could not start.");
    model->reload();
    EXPECT_EQ(model->message(), "Recording could not start.");
    EXPECT_EQ(model->noticeMessage, "Recording could not start.");
}

TEST_F(AppModelReloadTest, SweptSessionsLoseTheirWorkAndTheActiveSessionIsKept)
{
    Session swept = expiredSession();
    // Just as overdue as the swept session, so being the model's active session is the one thing
    // that spares it.
    Session active = expiredSession();
    Session kept = storedSession();
    model->active = active;
    auto movie = longTask();
    auto processing = longTask();
    auto keptMovie = longTask();
    // The maps hold copies of the task handles. A copy shares its cancellation state with the
    // local variable, which is how the test still sees the result once the map entry is gone.
    model->movieTasks[swept.id] = movie;
    model->movieTasks[kept.id] = keptMovie;
    model->movieStates = std::map<platform::UUID, std::string> { { swept.id, "Preparing movie" }, { kept.id, "Preparing" } };
    model->processingTasks[swept.id] = processing;
    // An empty preparation is enough, as the test looks only at whether the key is still there.
    model->processingPreparations[swept.id] = {};

    model->reload();
    EXPECT_FALSE(store->contains(swept.id));
    EXPECT_TRUE(store->contains(active.id));
    EXPECT_TRUE(movie.isCancelled());
    EXPECT_FALSE(model->movieTasks.contains(swept.id));
    // Comparing the whole map checks both sides at once: the swept id is gone and the kept entry
    // is unchanged.
    EXPECT_EQ(model->movieStates.get(), (std::map<platform::UUID, std::string> { { kept.id, "Preparing" } }));
    EXPECT_FALSE(keptMovie.isCancelled());
    EXPECT_TRUE(processing.isCancelled());
    EXPECT_FALSE(model->processingPreparations.contains(swept.id));
    // Three sessions were stored and one was swept, which leaves the active and the kept one.
    EXPECT_EQ(model->sessionCount, 2);
    EXPECT_EQ(model->sessions->size(), 2u);

    // keptMovie is still in its one-hour sleep. Cancelling all three and draining the scheduler
    // lets the tasks finish before the fixture is torn down.
    movie.cancel();
    processing.cancel();
    keptMovie.cancel();
    scheduler.runUntilIdle();
}

TEST_F(AppModelReloadTest, TheCompletionOfASweptSessionIsDismissed)
{
    model = makeRawModel({ "/opt/Orvek/OrvekNative", "--electron-helper" });
    std::vector<std::string> events;
    model->hostEvent = [&events](const std::string& event, const platform::Json&) { events.push_back(event); };
    Session swept = expiredSession();
    // Setting the id alone marks the session as the announced one, without going through
    // showResult().
    model->resultSessionID = swept.id;
    model->reload();
    EXPECT_FALSE(model->resultSessionID);
    // Comparing the full list also shows that the dismissal is sent once and that the reload sends
    // no other event.
    EXPECT_EQ(events, std::vector<std::string> { "dismissCompletion" });
}

} // namespace
} // namespace orvek
