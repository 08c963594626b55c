// The window application's quit rules and reopen, on a model whose stop is scripted and whose
// movie tasks end on virtual time.

#include "AppModelTestSupport.h"
#include "OrvekNative/Window/AppDelegate.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

using namespace orvek;
using TerminateReply = AppDelegate::TerminateReply;

// Joins a delegate to the model and virtual clock of the base fixture. The quit reply, the movie
// tasks and the scripted stop all write to the one `events` list, so a single comparison checks
// their order across all three.
class AppDelegateTest : public orvek::testing::AppModelFixture {
protected:
    AppDelegateTest()
    {
        windows = std::make_shared<platform::ApplicationWindows>(std::make_shared<platform::ScreenCaptureModel>());
        // The name function matters to the reopen test, where the main window is the one whose
        // title equals this text.
        delegate = std::make_shared<AppDelegate>(windows, [] { return std::string("Orvek"); });
        // This is the late answer to a quit that was first answered `later`. Quits answered `now`
        // or `cancel` must leave no entry here.
        delegate->replyToApplicationShouldTerminate = [this](bool terminate) {
            events.push_back(terminate ? "reply true" : "reply false");
        };
    }

    // A movie task of a new session that ends `duration` from now, noting its end.
    platform::Task<void> addMovie(std::chrono::seconds duration, std::string name)
    {
        // The task sleeps on virtual time, so it ends only when a test advances the scheduler. It
        // writes to the fixture through `this` and must not run on after the fixture is gone.
        auto task = platform::Task<void>::spawn(platform::mainExecutor(), [this, duration, name]() -> platform::Awaitable<void> {
            co_await platform::sleep(platform::ClockKind::uptime, duration);
            events.push_back(name + " done");
        });
        // The finished task does not take its entry out of the map; a test that wants no movies
        // left clears the map itself.
        model->movieTasks[platform::UUID::generate()] = task;
        return task;
    }

    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> events;
};

TEST_F(AppDelegateTest, QuitsAtOnceWithoutAModelOrWithAnIdleOne)
{
    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::now);
    delegate->model = model;
    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::now);
    // An immediate quit must not leave a termination task behind.
    EXPECT_FALSE(delegate->terminationTask());
    EXPECT_EQ(model->message(), "");
}

// Recording: the stop runs first (it starts this recording's movie), then the movies present
// after it, in turn, then the positive reply. A movie started after that snapshot is not awaited.
TEST_F(AppDelegateTest, QuitWhileRecordingStopsThenAwaitsTheMoviesThenReplies)
{
    // Timeline in seconds: the stop runs from 0 to 1, the recording's movie from 1 to 4, the
    // earlier movie from 0 to 5, and the reply follows at 5.
    delegate->model = model;
    model->recording = true;
    addMovie(std::chrono::seconds(5), "earlier movie");
    // The script does not touch `recording`, so the flag found cleared below was cleared by the
    // model around it.
    model->onStop = [this]() -> platform::Awaitable<void> {
        events.push_back("stop");
        co_await platform::sleep(platform::ClockKind::uptime, std::chrono::seconds(1));
        addMovie(std::chrono::seconds(3), "recording's movie");
        events.push_back("stopped");
    };

    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::later);
    // One second ends the stop, and the delegate then takes its snapshot of the movies. The later
    // movie is added after this step for that reason.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(events, (std::vector<std::string> { "stop", "stopped" }));
    EXPECT_FALSE(model->recording);
    addMovie(std::chrono::seconds(100), "later movie"); // not in the snapshot
    scheduler.advance(std::chrono::seconds(4));
    // The movies appear by the time they end, not by the order in which they were added.
    EXPECT_EQ(events, (std::vector<std::string> { "stop", "stopped", "recording's movie done", "earlier movie done", "reply true" }));
    EXPECT_TRUE(delegate->terminationTask().isFinished());
    // Runs past the later movie's end at 101 s, so that its task writes to `events` while the
    // fixture still exists.
    scheduler.advance(std::chrono::seconds(100));
}

TEST_F(AppDelegateTest, ABusyModelCancelsTheQuitWithAMessageUntilItIsDone)
{
    delegate->model = model;
    model->busy = true;
    // With a movie pending too, the answer is still `cancel` and not `later`: being busy comes
    // first.
    addMovie(std::chrono::seconds(2), "movie");
    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::cancel);
    EXPECT_EQ(model->message(), "Please wait for the current operation to finish before quitting.");
    EXPECT_FALSE(delegate->terminationTask());

    // Once the operation and the movie ended, a second quit goes through.
    scheduler.advance(std::chrono::seconds(2));
    model->busy = false;
    model->movieTasks.clear();
    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::now);
    // Neither quit used the late reply, since both were answered on the spot.
    EXPECT_EQ(events, std::vector<std::string> { "movie done" });
}

TEST_F(AppDelegateTest, PendingMoviesAloneDelayTheQuitUntilTheyEnd)
{
    delegate->model = model;
    addMovie(std::chrono::seconds(2), "movie");
    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::later);
    scheduler.advance(std::chrono::seconds(1));
    // Halfway through the movie there must be no reply yet.
    EXPECT_TRUE(events.empty());
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(events, (std::vector<std::string> { "movie done", "reply true" }));
}

TEST_F(AppDelegateTest, ReopenBringsTheMainWindowForwardAndAlwaysAnswersTrue)
{
    auto main = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 0, 0 }, { 400, 300 } });
    main->setTitle("Orvek");
    auto other = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 0, 0 }, { 200, 100 } });
    other->setTitle("Settings");
    // Neither panel has been shown so far, so visibility and key status can only come from this
    // call.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->isKeyWindow());
    EXPECT_FALSE(other->isVisible());

    // After the new title no window matches the delegate's name. The reopen then shows nothing and
    // still answers true.
    main->setTitle("Renamed");
    main->orderOut();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_FALSE(main->isVisible());
}
