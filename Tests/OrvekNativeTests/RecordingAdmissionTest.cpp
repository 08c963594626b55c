// Admission of a recording: the five rules in their order, the silent toggle while a recording is
// processed, the rules re-tested after the start's waits, and a second toggle during a start.

#include "RecordingTestSupport.h"

namespace orvek {
namespace {

// Presses the model's recording toggle under different conditions and checks whether a start is
// refused and what the refusal leaves behind. A test sets the model's flags or holds open one of
// the waits inside a start, calls toggle(), then releases the wait and runs the scheduler to see
// the outcome. Refusals are told apart by message, recorded events and main window requests, while
// an empty store shows that no session was created. Parked processing tasks share one gate, which
// the destructor empties while the model still exists.
class RecordingAdmissionTest : public testing::RecordingFixture {
protected:
    // A processing task of another session that runs until the test ends.
    void addProcessingTask()
    {
        // The coroutine holds its own reference to the gate and stores its continuation there.
        // Nothing resumes it before the destructor, so the task stays unfinished for the whole
        // test.
        auto parked = [pending = processingGate]() -> platform::Awaitable<void> {
            auto park = [pending](platform::Continuation<void> continuation) { pending->push_back(continuation); };
            co_await platform::withContinuation<void>(park);
        };
        model->processingTasks[platform::UUID::generate()] = platform::Task<void>::spawn(platform::mainExecutor(), parked);
        // Runs the task up to its suspension. If it first ran in the destructor, it would park
        // after the gate had been emptied and never be resumed.
        scheduler.runUntilIdle();
    }

    ~RecordingAdmissionTest() override
    {
        // Takes the list out before resuming, so the loop walks its own vector and the gate is
        // already empty.
        for (auto& continuation : std::exchange(*processingGate, {})) {
            continuation.resume();
        }
        scheduler.runUntilIdle();
    }

    std::shared_ptr<std::vector<platform::Continuation<void>>> processingGate
        = std::make_shared<std::vector<platform::Continuation<void>>>();
};

TEST_F(RecordingAdmissionTest, RulesDecideInTheirOrder)
{
    struct Row {
        const char* name;
        bool quitting;
        bool legal;
        bool theme;
        bool unverified;
        bool blocked;
        std::string message;
        int blockedEvents;
        int windows;
    };
    const std::string notice = "New sessions are temporarily unavailable.";
    // Flags of later rules are set alongside the deciding one, so order matters: in the fourth row
    // both unverified and blocked hold, and the policy message with one window wins over the
    // notice with none.
    const std::vector<Row> rows {
        { "quitting wins over everything", true, false, true, true, true, "", 0, 0 },
        { "terms pending: the main window only", false, false, false, true, true, "", 0, 1 },
        { "theme setup pending: the main window only", false, true, true, true, true, "", 0, 1 },
        { "unverified policy wins over the block", false, true, false, true, true, AppModel::policyUnverifiedMessage(), 1, 1 },
        { "policy block: its notice, no window", false, true, false, false, true, notice, 1, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model->hostPreparingToQuit = row.quitting;
        model->legalAccepted = row.legal;
        model->themeSetupRequired = row.theme;
        policyUnverified = row.unverified;
        model->recordingBlocked = row.blocked;
        model->serviceNotice = notice;
        // The rows share one model, so the message, window count and events are cleared to keep
        // one row's result from passing for the next.
        model->setMessage("");
        mainWindowShown = 0;
        transport->events.clear();

        toggle();
        EXPECT_EQ(model->message(), row.message);
        EXPECT_EQ(count("recording_blocked"), row.blockedEvents);
        EXPECT_EQ(mainWindowShown, row.windows);
        EXPECT_FALSE(model->busy);
        EXPECT_FALSE(model->starting);
        EXPECT_FALSE(model->recording);
        EXPECT_EQ(recorder.state->starts, 0);
        EXPECT_EQ(store->count(), 0);
    }
}

TEST_F(RecordingAdmissionTest, ToggleWhileProcessingIsSilent)
{
    addProcessingTask();
    toggle();
    // Refused before any start task is made, unlike pending terms, where a task exists and has
    // finished.
    EXPECT_FALSE(model->startTask);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->noticeMessage, "");
    EXPECT_EQ(recorder.state->starts, 0);
}

TEST_F(RecordingAdmissionTest, ProcessingThatBeginsDuringTheStartRefusesIt)
{
    testing::ParkedModelLoader loader;
    model->modelLoader = loader.loader();
    model->ready = false;
    toggle();
    // Waiting for the speech model (the state table's waits).
    EXPECT_TRUE(model->busy);
    EXPECT_TRUE(model->starting);
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(model->phase, AppModel::startingPhase);

    // The toggle was already admitted and is waiting for the speech model, so only a check
    // repeated after that wait can refuse it.
    addProcessingTask();
    loader.succeed();
    scheduler.runUntilIdle();
    EXPECT_EQ(model->message(), AppModel::finishingLastRecordingMessage);
    EXPECT_EQ(count("recording_blocked"), 0);
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->starting);
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(store->count(), 0);
    EXPECT_EQ(recorder.state->starts, 0);
}

TEST_F(RecordingAdmissionTest, PolicyBlockArisingDuringThePermissionRefreshRefusesTheStart)
{
    script.state->holdFresh = true;
    toggle();
    ASSERT_FALSE(script.state->pendingFresh.empty());
    EXPECT_TRUE(model->busy);
    // The block appears while the permission refresh is held, after the toggle's first checks have
    // passed.
    model->recordingBlocked = true;
    model->serviceNotice = "Update the app to start a new session.";
    script.state->holdFresh = false;
    script.answerFresh();
    scheduler.runUntilIdle();
    script.answerFresh();
    scheduler.runUntilIdle();
    EXPECT_EQ(model->message(), "Update the app to start a new session.");
    EXPECT_EQ(count("recording_blocked"), 1);
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->starting);
    EXPECT_EQ(store->count(), 0);
}

TEST_F(RecordingAdmissionTest, TermsNotAcceptedOnlyBringTheMainWindowForward)
{
    model->legalAccepted = false;
    const std::string phase = model->phase;
    toggle();
    EXPECT_TRUE(model->startTask);
    EXPECT_TRUE(model->startTask.isFinished());
    EXPECT_EQ(mainWindowShown, 1);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->phase, phase);
    EXPECT_FALSE(model->busy);
    EXPECT_TRUE(transport->events.empty());
    EXPECT_EQ(prewarms, 0);
    EXPECT_EQ(store->count(), 0);
}

TEST_F(RecordingAdmissionTest, ASecondToggleDuringAStartIsIgnored)
{
    recorder.state->holdStart = true;
    toggle();
    ASSERT_EQ(recorder.state->starts, 1);
    // Keeps the first task's handle; equality after the second toggle shows that the running start
    // was not replaced.
    auto first = model->startTask;
    EXPECT_TRUE(model->busy);
    toggle();
    EXPECT_TRUE(model->startTask == first);
    recorder.release();
    scheduler.runUntilIdle();
    EXPECT_TRUE(model->recording);
    // Still one start after the release, so the second toggle was dropped, not queued for later.
    EXPECT_EQ(recorder.state->starts, 1);
    EXPECT_EQ(store->count(), 1);
    EXPECT_EQ(count("recording_started"), 1);
}

} // namespace
} // namespace orvek
