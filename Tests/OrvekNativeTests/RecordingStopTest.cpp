// The stop of a running recording: its steps in order (observed at the recorder's parked stop
// calls), the stored session, its processing marker and first prompt, the clipboard lease, the
// two failure paths, the recorder's failure, and the live movie handed over or cancelled. A real
// store in a temporary folder, small displays and virtual time.

#include "RecordingTestSupport.h"

#include "Platform/Pasteboard/PasteboardModel.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <fstream>

namespace orvek {
namespace {

using namespace std::chrono_literals;

// Reads no text: keyframes of the processing that follows a stop rest on pixels alone.
class RecordingStopBlankRecognizer final : public platform::TextRecognizer {
public:
    std::vector<platform::RecognizedLine> recognize(const platform::images::Image&) override { return {}; }
};

class RecordingStopTest : public testing::LiveRecordingFixture {
protected:
    RecordingStopTest()
    {
        model->resultPasteboard = pasteboard;
        // Transcription takes 10 s, so the processing a stop starts is still seen running.
        model->transcriptionProcessor = [](std::filesystem::path, double, double) -> platform::Awaitable<std::vector<Speech>> {
            co_await platform::sleep(platform::ClockKind::uptime, 10s);
            co_return std::vector<Speech> {};
        };
        model->keyframeTextRecognizer = [] { return std::make_unique<RecordingStopBlankRecognizer>(); };
        model->setAIOptions({ false, false });
        // The narration has audio, so a live movie can be finished with it.
        recorder.state->firstSampleAt = scheduler.clock()->seconds(platform::ClockKind::uptime);
        // The processing marker and the record as they stand when the stop turns to "Preparing
        // result…" (processing, which starts later, replaces both).
        model->addObserver([this] {
            if (model->phase.get() == AppModel::preparingResultPhase && model->active && !markerAtPreparation) {
                markerAtPreparation = store->processingPayload(model->active->id);
                recordAtPreparation = store->load(model->active->id);
            }
        });
    }

    ~RecordingStopTest() override
    {
        // The movie and processing work a stop started ends before the model goes.
        scheduler.advance(120s);
    }

    // Stops the running recording; the recorder's stop calls answer at once unless held.
    void stopRecording()
    {
        auto task = platform::Task<void>::spawn(platform::mainExecutor(), [model = model] { return model->stop(); });
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
    }

    std::optional<ProcessingRequest> markedRequest() const
    {
        if (!markerAtPreparation) {
            return std::nullopt;
        }
        return ProcessingRequest::decode(*markerAtPreparation);
    }

    std::shared_ptr<platform::PasteboardModel> pasteboard = std::make_shared<platform::PasteboardModel>();
    std::optional<SessionStore::ProcessingPayload> markerAtPreparation;
    std::optional<Session> recordAtPreparation;
};

TEST_F(RecordingStopTest, StepsRunInOrderAndLeaveAStoredSessionInProcessing)
{
    startRecording();
    const auto sessionID = model->active->id;
    ASSERT_TRUE(model->hud && model->hud->isVisible());
    ASSERT_TRUE(model->movie);
    const auto staging = model->movie->staging();
    std::vector<std::string> steps;
    model->hideTooltip = [&steps] { steps.push_back("tooltip hidden"); };
    model->drawingSave = [&steps] { steps.push_back("drawing saved"); };
    model->drawingActive = true;
    const auto drawRequest = model->drawRequest;
    model->manualTask = platform::Task<void>::spawn(platform::mainExecutor(), [&steps]() -> platform::Awaitable<void> {
        co_await platform::sleep(platform::ClockKind::uptime, 3s);
        steps.push_back("manual capture ended");
    });
    // The pointer moves to the other display: the HUD still goes back to the recorded one.
    screen->setPointerLocation({ 400, 50 });
    recorder.state->holdStops = true;
    struct AtStopCapture {
        bool busy, recording, timerActive, monitors, captureCancelled, captureShortcut, drawRequestKept;
        std::string phase;
        platform::ScreenPoint hud;
        float level;
    };
    std::optional<AtStopCapture> atStopCapture;
    bool drawingOpenAtStop = true;
    recorder.state->onStopCall = [&](const std::string& call) {
        steps.push_back(call);
        if (call == "stopCapture") {
            atStopCapture = AtStopCapture { model->busy, model->recording, model->pointerTimer.isActive(),
                model->displayGlobalClickMonitor || model->displayLocalClickMonitor, model->captureTask.isCancelled(),
                model->shortcutController->captureEnabled(), model->drawRequest == drawRequest, model->phase,
                model->hud->frame().origin, model->microphoneMeter->level.get() };
        } else {
            drawingOpenAtStop = model->drawingActive;
        }
    };
    const double stopStarted = scheduler.clock()->seconds(platform::ClockKind::uptime);

    model->toggle();
    scheduler.runUntilIdle();
    ASSERT_TRUE(atStopCapture);
    EXPECT_TRUE(atStopCapture->busy);
    EXPECT_FALSE(atStopCapture->recording);
    EXPECT_EQ(atStopCapture->phase, AppModel::finishingPhase);
    EXPECT_FALSE(atStopCapture->timerActive);
    EXPECT_FALSE(atStopCapture->monitors);
    EXPECT_TRUE(atStopCapture->captureCancelled);
    EXPECT_FALSE(atStopCapture->captureShortcut);
    EXPECT_FALSE(atStopCapture->drawRequestKept);
    EXPECT_EQ(atStopCapture->level, 0.0F);
    // Bottom centre of the recorded display 1 (320 points wide, usable area from y 0).
    EXPECT_EQ(atStopCapture->hud, (platform::ScreenPoint { 160 - 216, 8 }));

    // The queued manual capture is awaited before the recorder's stop.
    recorder.release();
    scheduler.advance(2s);
    EXPECT_EQ(recorder.state->stopCalls, (std::vector<std::string> { "stopCapture" }));
    scheduler.advance(1s);
    recorder.release();
    scheduler.runUntilIdle();
    EXPECT_EQ(steps,
        (std::vector<std::string> { "tooltip hidden", "drawing saved", "stopCapture", "manual capture ended", "stop",
            "tooltip hidden" }));
    EXPECT_FALSE(drawingOpenAtStop);

    // The tail: idle, the HUD gone, the logs closed, the list reloaded.
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->recording);
    EXPECT_FALSE(model->active);
    EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
    EXPECT_FALSE(model->hud->isVisible());
    EXPECT_FALSE(model->framesLog);
    EXPECT_FALSE(model->pointerLog);
    EXPECT_EQ(screen->releaseCount(), 1) << "the screenshots' kept buffers are let go";
    EXPECT_EQ(model->sessionCount.get(), 1);
    EXPECT_FALSE(model->sidebarOpen); // the stopped session is the selected one
    EXPECT_EQ(count("recording_stopped"), 1);
    EXPECT_EQ(count("recording_failed"), 0);

    // The record, its marker and its first prompt as the stop wrote them.
    ASSERT_TRUE(recordAtPreparation);
    const auto stored = *recordAtPreparation;
    EXPECT_EQ(stored.id, sessionID);
    EXPECT_EQ(stored.state, "processing");
    ASSERT_TRUE(stored.endedAt);
    EXPECT_DOUBLE_EQ(stored.duration, stopStarted - model->origin);
    EXPECT_GE(stored.frameCount, 1);
    const auto request = markedRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(*request,
        (ProcessingRequest { AIOptions { false, false }, false, stopStarted, 3000 }));
    EXPECT_TRUE(platform::files::fileExists(sessionFolder / SessionStore::internalPromptName));

    // The pointer prompt on the clipboard, the hidden completion panel, the movie and processing.
    EXPECT_EQ(pasteboard->string(), store->pointerPrompt(stored));
    EXPECT_TRUE(model->resultCopied);
    ASSERT_TRUE(model->resultPanel);
    EXPECT_FALSE(model->resultPanel->isVisible());
    EXPECT_EQ(model->resultSessionID, sessionID);
    EXPECT_FALSE(model->movie);
    EXPECT_TRUE(hostEvents.empty());
    EXPECT_TRUE(model->processingTasks.contains(sessionID));
    EXPECT_TRUE(model->processingPreparations.contains(sessionID));

    // The live writer went to the session's movie task (which finishes it, or cancels it when it
    // cannot), so its staging folder goes.
    EXPECT_TRUE(model->movieStates.get().contains(sessionID));
    scheduler.advance(60s);
    EXPECT_TRUE(model->movieTasks.empty());
    EXPECT_FALSE(platform::files::fileExists(staging));
    EXPECT_EQ(onlySession().state, "ready"); // processing finished
}

TEST_F(RecordingStopTest, AStopThatMayNotRunChangesNothing)
{
    // Idle: nothing.
    stopRecording();
    EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
    EXPECT_TRUE(recorder.state->stopCalls.empty());

    // Busy (a start or a cancellation under way), or without a session: nothing either.
    startRecording();
    for (const bool busy : { true, false }) {
        SCOPED_TRACE(busy ? "busy" : "no session");
        std::optional<Session> kept = model->active;
        if (busy) {
            model->busy = true;
        } else {
            model->active.reset();
        }
        model->phase = AppModel::recordingPhase;
        stopRecording();
        EXPECT_TRUE(model->recording);
        EXPECT_EQ(model->busy.get(), busy);
        EXPECT_EQ(model->phase.get(), AppModel::recordingPhase);
        EXPECT_TRUE(model->pointerTimer.isActive());
        EXPECT_TRUE(recorder.state->stopCalls.empty());
        EXPECT_EQ(count("recording_stopped"), 0);
        model->busy = false;
        model->active = kept;
    }
    stopRecording();
    EXPECT_EQ(recorder.state->stopCalls.size(), 2U);
}

TEST_F(RecordingStopTest, TheRequestFollowsAIAvailabilityAndLiveTranscription)
{
    struct Row {
        bool aiAvailable;
        bool tutorial;
        AIOptions expected;
        bool transcribed;
    };
    const Row rows[] = {
        { true, false, { true, false }, false },
        { false, false, { false, false }, false },
        // The tutorial transcribes live: its transcript is final even when nothing was said.
        { false, true, { false, false }, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.aiAvailable) + " " + std::to_string(row.tutorial));
        markerAtPreparation.reset();
        model->setAIOptions({ true, false });
        model->setAIAvailable(row.aiAvailable);
        startRecording(CaptureOptions { false, false, false }, row.tutorial);
        // Processing of the previous row's session must not refuse the start: each row waits.
        stopRecording();
        const auto request = markedRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->options, row.expected);
        EXPECT_EQ(request->transcribed, row.transcribed);
        // Without frames or captures there is no movie; processing still starts.
        EXPECT_TRUE(model->movieTasks.empty());
        scheduler.advance(60s);
        EXPECT_TRUE(model->processingTasks.empty());
        model->tutorialRequired = false;
    }
}

TEST_F(RecordingStopTest, ThePointerPromptIsCopiedOnlyWhileTheClipboardIsUnchanged)
{
    struct Row {
        const char* name;
        bool copyDuringStop;
        bool refuseWrite;
        bool copied;
    };
    const Row rows[] = {
        { "unchanged", false, false, true },
        { "copied meanwhile", true, false, false },
        { "write refused", false, true, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startRecording(CaptureOptions { false, false, false });
        const auto sessionID = model->active->id;
        pasteboard->copyFromApplication({ platform::Pasteboard::textItem("before") });
        recorder.state->onStopCall = [this, row](const std::string& call) {
            if (call == "stop" && row.copyDuringStop) {
                pasteboard->copyFromApplication({ platform::Pasteboard::textItem("the user's copy") });
            }
        };
        if (row.refuseWrite) {
            pasteboard->refuseNextWrites(1);
        }
        stopRecording();
        EXPECT_EQ(model->resultCopied.get(), row.copied);
        const auto stored = store->load(sessionID);
        ASSERT_TRUE(stored);
        if (row.copied) {
            EXPECT_EQ(pasteboard->string(), store->pointerPrompt(*stored));
        } else if (row.copyDuringStop) {
            EXPECT_EQ(pasteboard->string(), "the user's copy");
        } else {
            EXPECT_EQ(model->message(), AppModel::copyFailedMessage);
        }
        // The completion notice is shown either way.
        EXPECT_EQ(model->resultSessionID, sessionID);
        EXPECT_TRUE(model->resultPanel);
        scheduler.advance(60s);
        recorder.state->onStopCall = nullptr;
    }
}

TEST_F(RecordingStopTest, ASessionThatCannotBeSavedOrMarkedEndsWithoutProcessing)
{
    // F1: the record (the session folder is gone) or the marker (a folder in its place) fails.
    for (const bool markerFails : { false, true }) {
        SCOPED_TRACE(markerFails ? "marker" : "record");
        startRecording();
        const auto sessionID = model->active->id;
        const auto staging = model->movie->staging();
        const auto folder = sessionFolder;
        recorder.state->onStopCall = [&](const std::string& call) {
            if (call != "stop") {
                return;
            }
            if (markerFails) {
                std::filesystem::create_directories(folder / SessionStore::processingMarker / "x");
            } else {
                model->closeLogs();
                std::filesystem::remove_all(folder);
            }
        };
        stopRecording();
        EXPECT_EQ(model->message(), AppModel::resultFailedMessage);
        EXPECT_EQ(model->noticeMessage.get(), AppModel::resultFailedMessage);
        EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::resultFailedDiagnostic)), 1);
        EXPECT_EQ(count("recording_failed"), 1);
        EXPECT_EQ(count("recording_stopped"), 1);
        // No processing, no movie, no copy, no notice; the model is idle and may record again.
        EXPECT_TRUE(model->processingTasks.empty());
        EXPECT_TRUE(model->processingPreparations.empty());
        EXPECT_TRUE(model->movieTasks.empty());
        EXPECT_FALSE(platform::files::fileExists(staging));
        EXPECT_FALSE(model->resultPanel);
        EXPECT_EQ(pasteboard->string(), std::nullopt);
        EXPECT_FALSE(model->busy);
        EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
        EXPECT_TRUE(model->canStartRecording());
        if (markerFails) {
            // The record already holds the end of the recording.
            const auto stored = store->load(sessionID);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->state, "processing");
            EXPECT_TRUE(stored->endedAt);
            store->delete_(sessionID);
        }
        recorder.state->onStopCall = nullptr;
        transport->events.clear();
        log->clear();
        model->setMessage("");
        // Log lines repeated within 60 s are dropped.
        scheduler.clock()->setDate(scheduler.clock()->date().addingTimeInterval(120));
    }
}

TEST_F(RecordingStopTest, AFailedExportReadsTheSessionBackAndGoesOnOnlyWhileItLives)
{
    // F2: "prompt.txt" cannot be written (a folder stands in its place).
    for (const bool expired : { false, true }) {
        SCOPED_TRACE(expired ? "expired" : "live");
        model->setRetentionDays(1);
        startRecording();
        const auto sessionID = model->active->id;
        const auto staging = model->movie->staging();
        const auto blocker = sessionFolder / SessionStore::internalPromptName;
        std::filesystem::create_directories(blocker / "x");
        // Once the stop has failed, the processing it goes on to may write the prompt.
        model->addObserver([this, blocker] {
            if (model->message() == AppModel::resultFailedMessage) {
                std::filesystem::remove_all(blocker);
            }
        });
        const auto date = scheduler.clock()->date();
        if (expired) {
            recorder.state->onStopCall = [this, date](const std::string& call) {
                if (call == "stop") {
                    scheduler.clock()->setDate(date.addingTimeInterval(86'400 + 1));
                }
            };
        }
        stopRecording();
        EXPECT_EQ(model->message(), AppModel::resultFailedMessage);
        EXPECT_EQ(count("recording_failed"), 1);
        // Nothing copied, no completion notice.
        EXPECT_EQ(pasteboard->string(), std::nullopt);
        EXPECT_FALSE(model->resultCopied);
        EXPECT_FALSE(model->resultPanel);
        EXPECT_FALSE(model->busy);
        if (expired) {
            EXPECT_TRUE(model->processingTasks.empty());
            EXPECT_TRUE(model->processingPreparations.empty());
            EXPECT_TRUE(model->movieTasks.empty());
            EXPECT_FALSE(platform::files::fileExists(staging));
        } else {
            // Processing and the movie go on with the session read back.
            EXPECT_TRUE(model->processingTasks.contains(sessionID));
            EXPECT_TRUE(model->movieStates.get().contains(sessionID));
            scheduler.advance(60s);
            EXPECT_EQ(store->load(sessionID)->state, "ready");
            store->delete_(sessionID);
            model->reload();
        }
        recorder.state->onStopCall = nullptr;
        transport->events.clear();
        model->setMessage("");
    }
}

TEST_F(RecordingStopTest, AnExportThatFallsBackMovesTheSaveFolderAndSaysSo)
{
    // The chosen save folder turns into a file while recording, so the export writer moves to its
    // fallback folder during the stop.
    const auto chosen = folder.path() / "Chosen";
    const auto fallback = folder.path() / "Fallback";
    store->setExports(
        std::make_shared<SessionExports>(chosen, fallback, [](const std::filesystem::path&) { return true; }));
    startRecording();
    std::filesystem::remove_all(chosen);
    std::ofstream(chosen) << "not a folder";
    const auto sessionID = model->active->id;
    const auto revision = model->storageRevision.get();
    stopRecording();
    const std::string notice = "Could not write to the selected folder. New sessions will be saved in ";
    EXPECT_EQ(preferences->string(AppModel::saveFolderPathKey), fallback.string());
    EXPECT_GT(model->storageRevision.get(), revision);
    EXPECT_EQ(model->message().rfind(notice, 0), 0u) << model->message();
    EXPECT_EQ(store->load(sessionID)->notice, model->message()) << "the session keeps the notice";
    EXPECT_TRUE(model->resultPanel || model->resultCopied) << "the stop still finishes";
}

TEST_F(RecordingStopTest, ARecorderFailureLeavesTheSessionFailedAndStillProcessesIt)
{
    startRecording(CaptureOptions { false, false, false });
    const auto sessionID = model->active->id;
    recorder.state->stopResult = platform::Json { { "processingSucceeded", false } };
    stopRecording();
    EXPECT_EQ(model->message(), AppModel::audioStoppedMessage);
    const auto stored = store->load(sessionID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, "failed");
    EXPECT_EQ(stored->notice, std::string(" ") + AppModel::audioStoppedMessage);
    ASSERT_TRUE(recordAtPreparation);
    EXPECT_EQ(recordAtPreparation->state, "failed");
    // Processing runs all the same.
    EXPECT_TRUE(model->processingTasks.contains(sessionID));
}

TEST_F(RecordingStopTest, WithoutASampledFrameTheLiveMovieIsCancelled)
{
    // Capture is on, so a live movie runs, but no frame is ever sampled.
    model->frameSampler = []() -> platform::Awaitable<void> { co_return; };
    startRecording();
    const auto sessionID = model->active->id;
    ASSERT_TRUE(model->movie);
    const auto staging = model->movie->staging();
    ASSERT_TRUE(platform::files::fileExists(staging));
    stopRecording();
    EXPECT_EQ(onlySession().frameCount, 0);
    EXPECT_FALSE(model->movie);
    EXPECT_FALSE(platform::files::fileExists(staging));
    EXPECT_TRUE(model->movieTasks.empty());
    EXPECT_TRUE(model->movieStates.get().empty());
    EXPECT_TRUE(model->processingTasks.contains(sessionID));
}

} // namespace
} // namespace orvek
