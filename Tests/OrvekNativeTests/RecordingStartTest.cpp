// The start of a recording: what a successful start makes and publishes, the capture switches
// and the tutorial, the save-folder fallback, the permission branch, the three failure stages
// with their rollback (and the storage failure after the session was registered), and quitting
// in the middle of a start.

#include "RecordingTestSupport.h"

#include "CaptureCore/Session/SessionExports.h"
#include "OrvekNative/Bridge/ProductSnapshot.h"
#include "Platform/Files/CocoaError.h"

namespace orvek {
namespace {

class RecordingStartTest : public testing::RecordingFixture {
protected:
    std::filesystem::path folderOf(const Session& session) const { return store->directory(session.id); }
};

TEST_F(RecordingStartTest, AStartGoesLiveThroughTheStateTable)
{
    int samplingStarts = 0;
    model->frameSampler = [&samplingStarts]() -> platform::Awaitable<void> {
        ++samplingStarts;
        co_return;
    };
    model->setMessage("An older notice.");
    recorder.state->holdStart = true;
    const std::string phaseBefore = model->phase;

    toggle();
    // Parked in the recorder's start: still starting.
    EXPECT_TRUE(model->busy);
    EXPECT_TRUE(model->starting);
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(model->phase, AppModel::startingPhase);
    EXPECT_NE(phaseBefore, AppModel::startingPhase);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(prewarms, 1);
    ASSERT_TRUE(model->active);
    const auto folder = store->directory(model->active->id);
    EXPECT_EQ(fileSize(folder / "frames.jsonl"), 0U);
    EXPECT_EQ(fileSize(folder / "pointer.jsonl"), 0U);
    EXPECT_TRUE(hasMovieStaging(folder));

    recorder.release();
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->starting);
    EXPECT_TRUE(model->recording);
    EXPECT_EQ(model->phase, AppModel::recordingPhase);
    EXPECT_FALSE(model->recordingPresentationID.get());

    const auto session = onlySession();
    EXPECT_EQ(session.state, "recording");
    EXPECT_EQ(session.retentionDays, model->retentionDays());
    EXPECT_EQ(model->selection, std::optional(session.id));
    EXPECT_TRUE(std::filesystem::exists(folder / "audio.caf"));
    EXPECT_TRUE(model->movie);
    EXPECT_TRUE(model->framesLog && model->pointerLog);
    // Outside the tutorial: no timing log, no live transcription, the no-speech report on.
    EXPECT_FALSE(std::filesystem::exists(folder / "transcription-timings.jsonl"));
    EXPECT_FALSE(model->transcriptionTimingLog);
    EXPECT_FALSE(model->liveTranscription);
    EXPECT_FALSE(recorder.state->transcribe);
    EXPECT_FALSE(recorder.state->lowLatencyFirstResult);
    EXPECT_TRUE(recorder.state->reportsNoSpeech);
    EXPECT_EQ(recorder.state->handshake, std::optional(true));
    EXPECT_EQ(count("recording_started"), 1);
    // No sample written: time zero is the uptime after the recorder started.
    EXPECT_DOUBLE_EQ(model->origin, scheduler.clock()->seconds(platform::ClockKind::uptime));

    // The display under the pointer, its border, the HUD, the click monitors, the shortcuts.
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(1));
    EXPECT_EQ(borders, (std::vector<std::uint32_t> { 1 }));
    ASSERT_TRUE(model->hud);
    EXPECT_TRUE(model->hud->isVisible());
    EXPECT_EQ(model->hud->level(), AppModel::hudLevel);
    EXPECT_EQ(model->hud->identifier(), std::optional<std::string>(AppModel::hudIdentifier));
    EXPECT_TRUE(model->hud->allowsOffscreenPosition());
    EXPECT_FALSE(hudPlacements.empty());
    EXPECT_EQ(monitors->monitorCount(), 2U);
    EXPECT_TRUE(model->shortcutController->captureEnabled());

    EXPECT_EQ(samplingStarts, 1);
    EXPECT_FALSE(model->speechTask);
    // The pointer timer's ticks run the recording clock.
    scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_NEAR(model->elapsed, 0.1, 1e-9);
}

// Time zero is the first sample's capture time, never later than the start: a source that hands
// over audio faster than real time stamps its first sample ahead of the clock, which would hold the
// recording clock below zero and the sessions page at "00:00".
TEST_F(RecordingStartTest, TimeZeroIsTheCaptureTimeOfTheFirstSampleButNeverAheadOfTheClock)
{
    struct Case {
        const char* name;
        double firstSample; // seconds from the start
        double zero; // seconds from the start
    };
    for (const auto& c : { Case { "captured before the start", -0.25, -0.25 },
             Case { "stamped ahead of the clock", 24, 0 } }) {
        SCOPED_TRACE(c.name);
        scheduler.advance(std::chrono::seconds(3));
        const double uptime = scheduler.clock()->seconds(platform::ClockKind::uptime);
        recorder.state->firstSampleAt = uptime + c.firstSample;
        toggle();
        ASSERT_TRUE(model->recording);
        EXPECT_DOUBLE_EQ(model->origin, uptime + c.zero);
        EXPECT_EQ(model->elapsedSecond, 0);
        EXPECT_DOUBLE_EQ(model->elapsed, 0);

        // The pointer timer runs the clock; the published state carries it.
        scheduler.advance(std::chrono::milliseconds(2050));
        EXPECT_NEAR(model->elapsed, 2.05 - c.zero, 0.05);
        EXPECT_EQ(model->elapsedSecond, 2);
        EXPECT_EQ(ProductSnapshot::make(*model, std::nullopt, std::string("sessions"), "dark")["elapsed"], "00:02");

        toggle();
        scheduler.runUntilIdle();
        ASSERT_FALSE(model->recording);
        ASSERT_FALSE(model->busy);
    }
}

TEST_F(RecordingStartTest, WithoutCaptureSwitchesThereIsNoMovieAndNoSampling)
{
    model->setOptions(CaptureOptions { false, false, false });
    toggle();
    ASSERT_TRUE(model->recording);
    const auto session = onlySession();
    const auto folder = folderOf(session);
    EXPECT_EQ(session.options, (CaptureOptions { false, false, false }));
    EXPECT_TRUE(std::filesystem::exists(folder / "audio.caf"));
    EXPECT_EQ(fileSize(folder / "frames.jsonl"), 0U);
    EXPECT_EQ(fileSize(folder / "pointer.jsonl"), 0U);
    EXPECT_FALSE(model->movie);
    EXPECT_FALSE(hasMovieStaging(folder));
    EXPECT_FALSE(model->captureTask);
    EXPECT_EQ(model->rawFrameCount, 0);
    // The display is chosen without its border.
    EXPECT_EQ(model->displayTarget.displayID, std::optional<std::uint32_t>(1));
    EXPECT_TRUE(borders.empty());
}

TEST_F(RecordingStartTest, TheTutorialTranscribesLiveAndKeepsItsTimingLog)
{
    model->tutorialRequired = true;
    toggle();
    ASSERT_TRUE(model->recording);
    const auto session = onlySession();
    EXPECT_TRUE(std::filesystem::exists(folderOf(session) / "transcription-timings.jsonl"));
    EXPECT_TRUE(model->liveTranscription);
    EXPECT_TRUE(recorder.state->transcribe);
    EXPECT_TRUE(recorder.state->lowLatencyFirstResult);
    EXPECT_FALSE(recorder.state->reportsNoSpeech);
    EXPECT_EQ(model->tutorialSessionID, std::optional(session.id));
    // One timing line so far: the start's.
    std::ifstream timings(folderOf(session) / "transcription-timings.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(timings, line));
    EXPECT_EQ(platform::parseJson(line).at("event"), "recording_started");
    EXPECT_FALSE(std::getline(timings, line));
    EXPECT_TRUE(model->speechTask);
}

TEST_F(RecordingStartTest, AnUnwritableSaveFolderFallsBackWithItsNotice)
{
    const auto preferred = folder / "Preferred";
    const auto fallback = folder / "Fallback";
    auto exports = std::make_shared<SessionExports>(
        preferred, fallback, [](const std::filesystem::path&) { return true; },
        [preferred](const std::filesystem::path& root) {
            if (root == preferred) {
                throw platform::CocoaError(platform::CocoaError::Code::fileWriteNoPermission, root);
            }
            platform::files::createDirectory(root, platform::files::IntermediateDirectories::create);
        });
    store->setExports(exports);
    const auto revision = model->storageRevision.get();

    toggle();
    ASSERT_TRUE(model->recording);
    // The message names the fallback folder (the store's own check of the now preferred
    // fallback has cleared the export manager's notice meanwhile).
    EXPECT_EQ(model->message(),
        "Could not write to the selected folder. New sessions will be saved in " + fallback.string() + ".");
    EXPECT_EQ(model->noticeMessage, model->message());
    EXPECT_EQ(exports->preferredRoot(), fallback);
    EXPECT_EQ(preferences->string(AppModel::saveFolderPathKey), exports->preferredRoot().string());
    EXPECT_EQ(model->storageRevision.get(), revision + 2);
}

TEST_F(RecordingStartTest, UnusablePermissionsOpenTheSetupInsteadOfFailing)
{
    script.state->unusable = { PermissionKind::microphone };
    toggle();
    EXPECT_TRUE(model->permissions->showingSetup());
    EXPECT_EQ(mainWindowShown, 1);
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->starting);
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(model->message(), "");
    EXPECT_TRUE(transport->events.empty());
    EXPECT_EQ(store->count(), 0);
    // The HUD shown at the beginning is hidden again.
    ASSERT_TRUE(model->hud);
    EXPECT_FALSE(model->hud->isVisible());
}

TEST_F(RecordingStartTest, EachFailureStageRollsBackWithItsMessage)
{
    struct Row {
        const char* name;
        std::function<void()> arrange;
        AppModel::StartStage stage;
        // The session the store keeps, marked failed (none for a failure before registration).
        bool sessionKept;
    };
    const std::vector<Row> rows {
        { "no save folder at all",
            [this] {
                auto refuse = [](const std::filesystem::path& root) {
                    throw platform::CocoaError(platform::CocoaError::Code::fileWriteNoPermission, root);
                };
                store->setExports(std::make_shared<SessionExports>(
                    folder / "A", folder / "B", [](const std::filesystem::path&) { return true; }, refuse));
            },
            AppModel::StartStage::storage, false },
        { "the recorder does not start", [this] { recorder.state->fails = true; }, AppModel::StartStage::microphone, true },
        { "the movie cannot be prepared", [this] { movieFails = true; }, AppModel::StartStage::capture, true },
        { "the policy blocks after the recorder started",
            [this] { recorder.state->afterHandshake = [this] { model->recordingBlocked = true; }; },
            AppModel::StartStage::capture, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model = buildModel({ "/opt/Orvek/OrvekNative" });
        store->setExports(nullptr);
        for (const auto& session : store->load()) {
            store->delete_(session.id);
        }
        recorder.state->fails = false;
        recorder.state->afterHandshake = {};
        movieFails = false;
        log->clear();
        // Repeated log lines are dropped for 60 s: each row a minute later.
        scheduler.clock()->setDate(scheduler.clock()->date().addingTimeInterval(61));
        row.arrange();

        toggle();
        const std::string text = AppModel::startFailureMessage(row.stage);
        EXPECT_FALSE(model->busy);
        EXPECT_FALSE(model->starting);
        EXPECT_FALSE(model->recording);
        EXPECT_FALSE(model->active);
        EXPECT_FALSE(model->movie);
        EXPECT_FALSE(model->framesLog || model->pointerLog || model->transcriptionTimingLog);
        EXPECT_EQ(count("recording_failed"), 1);
        EXPECT_EQ(count("recording_started"), 0);
        EXPECT_EQ(appModelErrors(), (std::vector<std::string> { AppModel::startFailureDiagnostic(row.stage) }));
        EXPECT_EQ(model->noticeMessage, text);
        const bool microphoneStage = row.stage == AppModel::StartStage::microphone;
        // The microphone stage leaves the recovery surface to say it.
        EXPECT_EQ(model->message(), microphoneStage ? "" : text);
        EXPECT_EQ(model->microphoneRecovery->shown(), microphoneStage);
        ASSERT_TRUE(model->hud);
        EXPECT_FALSE(model->hud->isVisible());
        auto sessions = store->load();
        ASSERT_EQ(sessions.size(), row.sessionKept ? 1U : 0U);
        if (row.sessionKept) {
            EXPECT_EQ(sessions.front().state, "failed");
            EXPECT_EQ(sessions.front().notice, text);
            EXPECT_FALSE(hasMovieStaging(store->directory(sessions.front().id)));
        }
    }
}

TEST_F(RecordingStartTest, AStorageFailureAfterRegistrationMarksTheSessionFailed)
{
    // The export preparation runs inside the store's creation, after the session folder was
    // made: a folder in the place of "frames.jsonl" makes opening the log fail.
    auto root = store->root();
    auto blockLog = [root](const std::filesystem::path& exportRoot) {
        platform::files::createDirectory(exportRoot, platform::files::IntermediateDirectories::create);
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            if (entry.is_directory() && platform::UUID::fromString(entry.path().filename().string())) {
                std::filesystem::create_directories(entry.path() / "frames.jsonl");
            }
        }
    };
    store->setExports(std::make_shared<SessionExports>(
        folder / "Exports", folder / "Fallback", [](const std::filesystem::path&) { return true; }, blockLog));

    toggle();
    EXPECT_FALSE(model->recording);
    EXPECT_FALSE(model->active);
    const std::string text = AppModel::startFailureMessage(AppModel::StartStage::storage);
    EXPECT_EQ(model->message(), text);
    EXPECT_EQ(appModelErrors(), (std::vector<std::string> { AppModel::startFailureDiagnostic(AppModel::StartStage::storage) }));
    const auto session = onlySession();
    EXPECT_EQ(session.state, "failed");
    EXPECT_EQ(session.notice, text);
    EXPECT_EQ(recorder.state->starts, 0);
}

TEST_F(RecordingStartTest, QuittingDuringTheRecorderStartDeletesTheSessionSilently)
{
    recorder.state->holdStart = true;
    toggle();
    ASSERT_EQ(store->count(), 1);
    model->prepareForHostShutdown();
    recorder.release();
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.state->handshake, std::optional(false));
    EXPECT_FALSE(model->recording);
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->starting);
    EXPECT_EQ(store->count(), 0);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->noticeMessage, "");
    EXPECT_TRUE(transport->events.empty());
    EXPECT_TRUE(appModelErrors().empty());
    EXPECT_FALSE(model->microphoneRecovery->shown());
}

} // namespace
} // namespace orvek
