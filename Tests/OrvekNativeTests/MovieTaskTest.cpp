// The walkthrough movie task of the app model: its guards, the queue across sessions, the failure
// path, deletion, expiry and a model released while the movie is made.

#include "AppModelTestSupport.h"

#include "CaptureCore/Session/SessionExports.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Enter.h"
#include "Platform/Files/FileSystem.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;
namespace files = platform::files;

// Drives AppModel::createMovie on a test scheduler and checks what it leaves in the model's
// movieTasks and movieStates, in the store's folders and in the log. scriptMovies replaces the
// movie step by a coroutine that waits on the scheduler, records its start and end in events and
// writes a small walkthrough.mp4. Where no finalizer is set, the rebuild and live writer paths run
// instead. A test calls createMovie, looks at the entries it makes before returning, and then
// advances the scheduler until the task has ended.
constexpr const char* failureLine = "Recording video preparation or publication failed.";

// Sessions with sampled frames in a store with an export writer, and a scripted movie step (the
// model's movieFinalizer) that takes its time and may fail.
class MovieTaskTest : public testing::AppModelFixture {
protected:
    // The defaults serve a session without an entry in scripts: ten seconds, then success. Tests
    // that act in mid-movie rely on this delay being longer than their first advance of 1, 2 or 5
    // s.
    struct Script {
        std::chrono::seconds delay = 10s;
        bool fails = false;
    };

    MovieTaskTest()
    {
        // Both export folders lie under the fixture's folder, and the predicate accepts whatever
        // path it is asked about.
        store->setExports(std::make_shared<SessionExports>(
            folder / "Save", folder / "Fallback", [](const std::filesystem::path&) { return true; }));
    }

    // Claims three frames without writing any, so a step that needs real pictures finds none. The
    // session is dated from the scheduler's clock, so a test can make it expire by moving the
    // clock or the creation date.
    Session framedSession(std::int64_t retentionDays = 30)
    {
        Session session(scheduler.clock()->date());
        session.duration = 10;
        session.frameCount = 3;
        session.state = "ready";
        session.retentionDays = retentionDays;
        store->create(session);
        return session;
    }

    void scriptMovies()
    {
        // The lambda only forwards to a static coroutine. Captures of a coroutine lambda live in
        // the closure and not in the coroutine's frame, and in the release test the model and its
        // finalizer are destroyed while the step still sleeps.
        model->movieFinalizer = [this](Session session, std::filesystem::path directory) {
            return scriptedMovie(this, std::move(session), std::move(directory));
        };
    }

    // The session and directory are taken by value so that they survive the suspension. The
    // fixture is a plain pointer and has to outlive the step.
    static platform::Awaitable<void> scriptedMovie(MovieTaskTest* test, Session session, std::filesystem::path directory)
    {
        // An unscripted session gets a default Script here. The copy is taken before the sleep, so
        // a later change to scripts does not affect a running step.
        const Script script = test->scripts[session.id];
        test->events.push_back("start " + session.id.uuidString());
        // Ends only when a test advances the scheduler past the delay. Deletion, expiry and
        // release of the model are tried during this wait.
        co_await platform::sleep(platform::ClockKind::continuous, script.delay);
        if (script.fails) {
            // Fails before the file is written, so a failed step leaves no walkthrough.mp4 behind.
            test->events.push_back("fail " + session.id.uuidString());
            throw LocalError("The scripted movie failed.");
        }
        // Tests that expect no publication look for this file to show that the step itself ran to
        // its end.
        files::writeFile(directory / "walkthrough.mp4", std::string("movie"), files::WriteOption::plain);
        test->events.push_back("end " + session.id.uuidString());
    }

    // Matches category and exact text, so other entries of the model do not count. Callers use the
    // size: one for a reported failure, zero for a quiet end.
    std::vector<std::string> failureLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == "AppModel" && entry.message == failureLine) {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    // Looks in the store's result directory, where the published copy goes, and not at
    // walkthrough.mp4 in the session's own folder.
    bool published(const Session& session) const
    {
        return files::fileExists(store->resultDirectory(session.id) / "Recording.mp4");
    }

    // An entry must be in place before the session's step starts, because the step reads it only
    // once.
    std::map<platform::UUID, Script> scripts;
    // Shared by the steps of all sessions in the order they ran, which is what shows the queue's
    // order and that a step ran once.
    std::vector<std::string> events;
};

TEST_F(MovieTaskTest, GuardsStartNothingAndLeaveTheStatesAlone)
{
    scriptMovies();
    struct Row {
        const char* name;
        std::function<Session()> arrange;
        bool starts;
    };
    const std::vector<Row> rows {
        { "no frames",
            [this] {
                // Changed only on the copy handed to createMovie, after the store took the session
                // with three frames, so the guard has to go by its argument.
                Session session = framedSession();
                session.frameCount = 0;
                return session;
            },
            false },
        { "the session being recorded",
            [this] {
                Session session = framedSession();
                model->active = session;
                return session;
            },
            false },
        { "its folder is gone",
            [this] {
                Session session = framedSession();
                std::filesystem::remove_all(store->directory(session.id));
                return session;
            },
            false },
        { "expired",
            [this] {
                Session session = framedSession(1);
                // Exactly one day old with a retention of one day: an age equal to the limit
                // already counts as expired.
                session.createdAt = scheduler.clock()->date().addingTimeInterval(-86'400);
                return session;
            },
            false },
        { "retention 0 never expires",
            [this] {
                Session session = framedSession(0);
                // Ten thousand days old, so a retention of 0 taken as a number of days would have
                // expired it long ago.
                session.createdAt = scheduler.clock()->date().addingTimeInterval(-86'400.0 * 10'000);
                return session;
            },
            true },
    };
    for (const auto& row : rows) {
        model->active.reset();
        // An entry of an unrelated session must come through each row unchanged, which shows that
        // createMovie touches no key but its own.
        const std::map<platform::UUID, std::string> before { { platform::UUID::generate(), "Earlier text" } };
        model->movieStates = before;
        const Session session = row.arrange();

        model->createMovie(session, nullptr);

        // Checked before the scheduler runs: the task and its text exist as soon as createMovie
        // returns.
        EXPECT_EQ(model->movieTasks.contains(session.id), row.starts) << row.name;
        auto expected = before;
        if (row.starts) {
            expected[session.id] = "Preparing video\u2026";
        }
        EXPECT_EQ(model->movieStates.get(), expected) << row.name;
        // Long enough for the ten-second step, so the row that starts a task leaves none running.
        scheduler.advance(60s);
        EXPECT_TRUE(model->movieTasks.empty()) << row.name;
    }
}

TEST_F(MovieTaskTest, ASecondRequestWhileOneRunsStartsNothing)
{
    scriptMovies();
    const Session session = framedSession();
    model->createMovie(session, nullptr);
    // Kept for comparison, since the size alone would not notice a new task stored under the same
    // key.
    const auto first = model->movieTasks.at(session.id);
    scheduler.advance(1s);

    // The second request brings a live writer, and even that does not replace or restart the
    // running task.
    model->createMovie(session, WalkthroughMovie::create(store->directory(session.id)));

    EXPECT_EQ(model->movieTasks.size(), 1u);
    EXPECT_TRUE(model->movieTasks.at(session.id) == first);
    scheduler.advance(60s);
    EXPECT_EQ(events, (std::vector<std::string> { "start " + session.id.uuidString(), "end " + session.id.uuidString() }));
    EXPECT_TRUE(model->movieTasks.empty());
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_TRUE(published(session));
}

TEST_F(MovieTaskTest, TwoSessionsAreMadeOneAfterTheOther)
{
    scriptMovies();
    const Session first = framedSession();
    const Session second = framedSession();
    // The second step is the shorter one: run side by side, it would have started and ended by the
    // 5 s mark.
    scripts[first.id] = { 10s, false };
    scripts[second.id] = { 1s, false };

    model->createMovie(first, nullptr);
    model->createMovie(second, nullptr);
    scheduler.advance(5s);
    // A queued session shows the text at once, although its step has not started.
    EXPECT_EQ(model->movieStates.get().at(second.id), "Preparing video\u2026");
    EXPECT_EQ(events, std::vector<std::string> { "start " + first.id.uuidString() });

    // The first step ends at 10 s and the second needs 1 s more, so both are over well before 65
    // s.
    scheduler.advance(60s);
    EXPECT_EQ(events,
        (std::vector<std::string> { "start " + first.id.uuidString(), "end " + first.id.uuidString(),
            "start " + second.id.uuidString(), "end " + second.id.uuidString() }));
    EXPECT_TRUE(model->movieTasks.empty());
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_TRUE(published(first));
    EXPECT_TRUE(published(second));
}

TEST_F(MovieTaskTest, ARebuildFailureShowsTheFixedTextAndAskingAgainPreparesAgain)
{
    // No finalizer and no live writer: the movie is rebuilt from saved frames, of which there are none.
    const Session session = framedSession();
    model->createMovie(session, nullptr);
    scheduler.advance(60s);

    EXPECT_TRUE(model->movieTasks.empty());
    // Compared as a whole map, so this text must be the only entry. The wording is spelled out, so
    // a change to it fails here.
    EXPECT_EQ(model->movieStates.get(),
        (std::map<platform::UUID, std::string> { { session.id,
            "Could not prepare the video. Your original screen images and audio are saved. Click Prepare video to "
            "try again." } }));
    EXPECT_EQ(failureLines().size(), 1u);
    EXPECT_FALSE(published(session));

    scriptMovies();
    model->createMovie(session, nullptr);
    // The new request replaces the failure text immediately, so an earlier failure does not block
    // another attempt.
    EXPECT_EQ(model->movieStates.get().at(session.id), "Preparing video\u2026");
    scheduler.advance(60s);
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_TRUE(published(session));
}

TEST_F(MovieTaskTest, AFailedLiveWriterIsCancelledAndShowsTheFixedText)
{
    // A live writer that received no frame cannot finish; its staging folder goes all the same.
    const Session session = framedSession();
    auto live = WalkthroughMovie::create(store->directory(session.id));
    // Without this precondition the later check for a missing folder would also pass for a writer
    // that never made one.
    ASSERT_TRUE(files::fileExists(live->staging()));

    model->createMovie(session, live);
    scheduler.advance(60s);

    // The test still holds the writer, so its destructor cannot be what removed the folder.
    EXPECT_FALSE(files::fileExists(live->staging()));
    EXPECT_EQ(model->movieStates.get().at(session.id), AppModel::movieFailedText);
    EXPECT_EQ(failureLines().size(), 1u);
    EXPECT_TRUE(model->movieTasks.empty());
}

// The writer's answer to a frame after it was closed: cancelled writers refuse every frame.
std::string appendAnswer(platform::TestScheduler& scheduler, const std::shared_ptr<WalkthroughMovie>& live)
{
    // An open writer refuses the null picture too, but with cannotDraw, while a cancelled one
    // answers encoderUnavailable. The difference in message is how a caller tells the two apart.
    auto task = platform::Task<void>::spawn(platform::mainExecutor(),
        [live]() -> platform::Awaitable<void> { co_await platform::enter(*live, live->append(nullptr, 0)); });
    scheduler.runUntilIdle();
    try {
        // Rethrows the error the task ended with. Only a LocalError becomes text; any other
        // exception reaches the calling test.
        task.result();
    } catch (const LocalError& error) {
        return error.message();
    }
    return "accepted";
}

TEST_F(MovieTaskTest, DeletingTheSessionDuringTheMovieCancelsQuietly)
{
    scriptMovies();
    const Session session = framedSession();
    auto live = WalkthroughMovie::create(store->directory(session.id));
    ASSERT_EQ(appendAnswer(scheduler, live), WalkthroughMovie::Messages::cannotDraw); // still open

    model->createMovie(session, live);
    scheduler.advance(2s);
    // Both maps are checked before the scheduler runs again, so delete_ has to clear the entries
    // itself and not leave that to the task.
    model->delete_(session);
    EXPECT_TRUE(model->movieTasks.empty());
    EXPECT_TRUE(model->movieStates.get().empty());
    scheduler.advance(60s);

    EXPECT_EQ(appendAnswer(scheduler, live), WalkthroughMovie::Messages::encoderUnavailable); // cancelled
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_TRUE(failureLines().empty());
    EXPECT_FALSE(store->contains(session.id));
}

TEST_F(MovieTaskTest, AFailureAfterTheFolderWasRemovedLeavesNoText)
{
    scriptMovies();
    const Session session = framedSession();
    scripts[session.id] = { 10s, true };
    model->createMovie(session, nullptr);
    scheduler.advance(2s);
    // Removed behind the task's back: the task is not cancelled, its movie step fails.
    store->delete_(session.id);
    scheduler.advance(60s);

    // Shows that the step went on after the deletion and ended by its own failure.
    EXPECT_EQ(events.back(), "fail " + session.id.uuidString());
    EXPECT_TRUE(model->movieTasks.empty());
    const auto& states = model->movieStates.get();
    // Rules out only the failure text; an entry with some other text would pass.
    EXPECT_TRUE(!states.contains(session.id) || states.at(session.id) != AppModel::movieFailedText);
    EXPECT_TRUE(failureLines().empty());
}

TEST_F(MovieTaskTest, ExpiryDuringTheMovieSkipsThePublication)
{
    scriptMovies();
    const Session session = framedSession(1);
    model->createMovie(session, nullptr);
    // The sweep that follows the task leaves the session being recorded alone, so what the task
    // did stays to be looked at.
    model->active = session;
    scheduler.advance(2s);
    // Moves the date two days on, past the one-day retention. The step waits on the continuous
    // clock and is finished by the advance that follows.
    scheduler.clock()->setDate(scheduler.clock()->date().addingTimeInterval(2 * 86'400));
    scheduler.advance(60s);

    // The step's file is there, so the missing publication is decided after the step and not by a
    // step that never finished.
    EXPECT_TRUE(files::fileExists(store->directory(session.id) / "walkthrough.mp4"));
    EXPECT_FALSE(published(session));
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_TRUE(model->movieTasks.empty());
    EXPECT_TRUE(failureLines().empty());
}

TEST_F(MovieTaskTest, AModelReleasedDuringTheMovieIsNeverTouched)
{
    scriptMovies();
    const Session session = framedSession();
    model->createMovie(session, nullptr);
    // Copied out because the map goes away with the model, and the task has to be looked at
    // afterwards.
    auto task = model->movieTasks.at(session.id);
    scheduler.advance(2s);
    std::weak_ptr<AppModel> weak = model;
    model.reset();
    ASSERT_TRUE(weak.expired()) << "the task holds the model weakly";

    scheduler.advance(60s);

    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(files::fileExists(store->directory(session.id) / "walkthrough.mp4"));
    EXPECT_FALSE(published(session));
    EXPECT_TRUE(failureLines().empty());
}

} // namespace
} // namespace orvek
