// The cancellation of a running recording: what it leaves behind (nothing on disk, nothing in the
// list), the model's state while it runs and after, the messages, the drawing it discards, the
// deletion failure and the requests it refuses. A real store in a temporary folder, small displays
// and virtual time.

#include "RecordingTestSupport.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;

class RecordingCancelTest : public testing::LiveRecordingFixture {
protected:
    // Cancels the running recording and lets it finish.
    void cancelRecording()
    {
        auto task = platform::Task<void>::spawn(platform::mainExecutor(), [model = model] { return model->cancelRecording(); });
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
    }

    bool listed(const platform::UUID& sessionID) const
    {
        return std::ranges::any_of(model->sessions.get(), [&](const SessionSummary& row) { return row.id == sessionID; });
    }
};

TEST_F(RecordingCancelTest, CancellingRemovesTheSessionAndLeavesTheModelReady)
{
    startRecording();
    const auto sessionID = model->active->id;
    ASSERT_TRUE(model->movie);
    const auto staging = model->movie->staging();
    ASSERT_TRUE(listed(sessionID));
    ASSERT_TRUE(model->hud && model->hud->isVisible());
    scheduler.advance(3s);
    ASSERT_GT(model->rawFrameCount.get(), 0);
    model->setMessage("The microphone was busy.");
    ASSERT_EQ(model->noticeMessage.get(), "The microphone was busy.");
    model->captureFeedback = "Screenshot added";

    // The state while the cancellation runs, seen when it hides the tooltip.
    struct During {
        bool recording, busy, cancelling, active, timer, monitors, captureShortcut;
        std::string phase;
    };
    std::optional<During> during;
    model->hideTooltip = [&] {
        during = During { model->recording, model->busy, model->cancelling, model->active.has_value(),
            model->pointerTimer.isActive(), model->displayGlobalClickMonitor || model->displayLocalClickMonitor,
            model->shortcutController->captureEnabled(), model->phase };
    };
    cancelRecording();

    ASSERT_TRUE(during);
    EXPECT_FALSE(during->recording);
    EXPECT_TRUE(during->busy);
    EXPECT_TRUE(during->cancelling);
    EXPECT_FALSE(during->active);
    EXPECT_FALSE(during->timer);
    EXPECT_FALSE(during->monitors);
    EXPECT_FALSE(during->captureShortcut);
    EXPECT_EQ(during->phase, "Canceling recording\u2026");

    // Nothing of the recording remains: folder, record, list entry, movie staging.
    EXPECT_FALSE(std::filesystem::exists(sessionFolder));
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_FALSE(store->load(sessionID));
    EXPECT_TRUE(store->load().empty());
    EXPECT_FALSE(listed(sessionID));
    EXPECT_FALSE(model->movie);
    EXPECT_FALSE(model->framesLog || model->pointerLog || model->transcriptionTimingLog);
    EXPECT_EQ(screen->releaseCount(), 1) << "the screenshots' kept buffers are let go";
    EXPECT_EQ(recorder.state->cancels, 1);
    EXPECT_TRUE(recorder.state->stopCalls.empty());

    // The message is cleared; the earlier notice stays.
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->noticeMessage.get(), "The microphone was busy.");
    EXPECT_EQ(count("recording_cancelled"), 1);
    EXPECT_EQ(count("recording_stopped"), 0);

    // Idle, reset and ready for the next recording.
    EXPECT_FALSE(model->recording);
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->cancelling);
    EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
    EXPECT_FALSE(model->active);
    EXPECT_FALSE(model->selection.get());
    EXPECT_FALSE(model->captureTask || model->speechTask || model->manualTask);
    EXPECT_FALSE(model->hud->isVisible());
    EXPECT_EQ(model->rawFrameCount.get(), 0);
    EXPECT_EQ(model->elapsed, 0);
    EXPECT_EQ(model->captureFeedback.get(), "");
    EXPECT_TRUE(model->liveCaptures.get().empty());
    EXPECT_TRUE(model->canStartRecording());

    // A second cancellation finds nothing to cancel.
    cancelRecording();
    EXPECT_EQ(count("recording_cancelled"), 1);
}

TEST_F(RecordingCancelTest, AnOpenDrawingIsDiscardedAndAPendingDrawRequestDropped)
{
    startRecording();
    int saves = 0;
    model->drawingSave = [&saves] { ++saves; };
    model->drawingActive = true;
    const auto drawRequest = model->drawRequest;
    cancelRecording();
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(model->drawingActive);
    EXPECT_FALSE(model->drawingSave);
    EXPECT_NE(model->drawRequest, drawRequest);
    EXPECT_FALSE(model->manualTask);
}

TEST_F(RecordingCancelTest, AFailedDeletionIsReportedWithoutTheEvent)
{
    startRecording();
    const auto sessionID = model->active->id;
    // A link in place of the session folder is not a folder of ours: the store refuses to delete.
    const auto moved = sessionFolder.parent_path() / "moved";
    std::filesystem::rename(sessionFolder, moved);
    std::filesystem::create_directory_symlink(moved, sessionFolder);
    cancelRecording();

    EXPECT_EQ(model->message(), AppModel::cancelDeletionFailedMessage);
    EXPECT_EQ(model->message(),
        "Recording stopped, but some files could not be deleted. Try deleting the session from Sessions.");
    EXPECT_EQ(model->noticeMessage.get(), AppModel::cancelDeletionFailedMessage);
    EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::cancelDeletionFailedMessage)), 1);
    EXPECT_EQ(count("recording_cancelled"), 0);
    // The rest completed: idle, and the record that remains is listed for the user to delete.
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->cancelling);
    EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
    EXPECT_TRUE(listed(sessionID));

    std::filesystem::remove(sessionFolder);
    std::filesystem::rename(moved, sessionFolder);
    store->delete_(sessionID);
}

TEST_F(RecordingCancelTest, RefusedWhileBusyOrNotRecording)
{
    // Idle: nothing to cancel.
    cancelRecording();
    EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
    EXPECT_EQ(count("recording_cancelled"), 0);

    // While a stop holds busy.
    startRecording();
    const auto sessionID = model->active->id;
    model->busy = true;
    cancelRecording();
    EXPECT_TRUE(model->recording);
    EXPECT_TRUE(model->active);
    EXPECT_FALSE(model->cancelling);
    EXPECT_TRUE(std::filesystem::exists(sessionFolder));
    EXPECT_EQ(recorder.state->cancels, 0);
    EXPECT_EQ(count("recording_cancelled"), 0);

    model->busy = false;
    cancelRecording();
    EXPECT_FALSE(store->load(sessionID));
}

TEST_F(RecordingCancelTest, TutorialFieldsAreClearedOnlyForTheCancelledSession)
{
    for (const bool same : { true, false }) {
        SCOPED_TRACE(same ? "the cancelled session" : "another session");
        startRecording();
        const auto other = platform::UUID::generate();
        model->tutorialSessionID = same ? model->active->id : other;
        model->tutorialResultMessage = "Nice work.";
        cancelRecording();
        EXPECT_EQ(model->tutorialSessionID.get(), same ? std::nullopt : std::optional(other));
        EXPECT_EQ(model->tutorialResultMessage.get(), same ? "" : "Nice work.");
        model->tutorialSessionID = std::nullopt;
        model->tutorialResultMessage = "";
    }
}

} // namespace
} // namespace orvek
