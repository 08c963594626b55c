// Post-recording processing of the app model, its resume after a relaunch and its cancellation:
// a real store in a temporary folder, virtual time, an injected transcription processor, a text
// recogniser that reads nothing, and the fake AI provider.

#include "AppServicesTestSupport.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/TextRecognition/TextRecognizer.h"
#include "TestSupport/CafFixture.h"

#include <algorithm>

namespace orvek {
namespace {

using platform::UUID;

// The speech the fake provider's cleanup ("Hello world.") fits.
const std::vector<Speech> processingHelloWorld { { 0, 1, " Hello" }, { 1, 2, " world." } };

// Runs the work that follows a stopped recording: transcription, search for screen changes, AI and
// writing of the result. The fixture stores a session with its processing marker, starts the model
// and advances virtual time until the run has ended. The checks then compare the stored session,
// the marker, the analytics, the log and the status texts an observer collected on the way. A run
// that ends by itself removes the marker, even after a failure, while a cancelled one leaves it,
// and the resume tests start from such markers. A marker must therefore be written before
// processing starts.
constexpr const char* processingTestTranscriptNotice = "The transcript is incomplete. The recorded audio is saved.";
constexpr const char* processingTestAINotice
    = "AI could not finish. Your original transcript and the screenshots you captured are saved.";

// Reads no text: the keyframe decision then rests on pixels alone.
class ProcessingBlankTextRecognizer final : public platform::TextRecognizer {
public:
    // An empty result for every image keeps recognised text out of the comparison of frames.
    std::vector<platform::RecognizedLine> recognize(const platform::images::Image&) override { return {}; }
};

// Sets up a model with running product services and no start-up events left, and holds the helpers
// that build sessions on disk and read results back. Sessions are checked as loaded from the
// store, because the copy in the test is not updated by a run.
class AppModelProcessingTest : public testing::AppServicesFixture {
protected:
    AppModelProcessingTest()
    {
        model->legalAccepted = true;
        start(testing::fullConfiguration);
        scheduler.runUntilIdle();
        transport->events.clear();
        // The model is given a factory, so each use gets a recogniser of its own.
        model->keyframeTextRecognizer = [] { return std::make_unique<ProcessingBlankTextRecognizer>(); };
        // Every status text the model publishes, in order, without repeats.
        model->addObserver([this] {
            // The observer is told that something changed but not what, so it reads the whole map
            // each time and keeps a text only when it differs from the last one kept for that
            // session.
            for (const auto& [id, text] : model->processingStates.get()) {
                auto& seen = statesSeen[id];
                if (seen.empty() || seen.back() != text) {
                    seen.push_back(text);
                }
            }
        });
    }

    // A stopped recording as the stop leaves it: stored, state "processing", with its marker.
    Session stoppedSession(std::vector<Speech> speech = {}, double duration = 18)
    {
        // Dated by the virtual clock, the same clock the retention test counts its days from.
        Session session(scheduler.clock()->date());
        session.speech = std::move(speech);
        session.duration = duration;
        session.state = "processing";
        store->create(session);
        return session;
    }

    // Stores the request in the form that a later resume reads back.
    void mark(const Session& session, const ProcessingRequest& request)
    {
        store->markProcessing(session.id, request.payload());
    }

    // Frames of one grey level each, one a second from 0 unless times are given, on display 1.
    void addFrames(Session& session, const std::vector<std::uint8_t>& levels, std::vector<double> times = {})
    {
        auto directory = store->directory(session.id);
        std::string log;
        for (std::size_t index = 0; index < levels.size(); ++index) {
            // A name such as "frames/000003.jpg" takes 17 characters and the terminator, well
            // within the 32 bytes.
            char name[32];
            std::snprintf(name, sizeof name, "frames/%06zu.jpg", index);
            // All 64 × 48 × 4 bytes get the same value, so two frames of different levels differ
            // everywhere and two of the same level nowhere.
            platform::images::Image image { 64, 48, std::vector<std::uint8_t>(64 * 48 * 4, levels[index]) };
            platform::files::writeFile(
                directory / name, *platform::images::encodeJPEG(image, 0.92), platform::files::WriteOption::plain);
            FrameSample sample(times.empty() ? double(index) : times[index], name, 1, false, 64, 48, std::nullopt,
                KeyframeNoiseFilter { 64, 0, 1.0 });
            // One JSON object a line, in frame order.
            log += platform::writeJson(toJSON(sample)) + "\n";
        }
        platform::files::writeFile(directory / "frames.jsonl", log, platform::files::WriteOption::plain);
        session.frameCount = std::int64_t(levels.size());
        store->saveMetadata(session);
    }

    static ProcessingRequest request(bool transcribed, AIOptions options = {})
    {
        ProcessingRequest made;
        made.options = options;
        made.transcribed = transcribed;
        return made;
    }

    // Starts processing and runs virtual time on until the work is done.
    void process(const Session& session, const ProcessingRequest& given)
    {
        // The marker goes first, as after a real stop, so the run has something to remove at its
        // end.
        mark(session, given);
        model->startProcessing(session, given);
        // The 60 s are virtual and pass without waiting; they cover the simulated delays of a run.
        scheduler.advance(std::chrono::seconds(60));
    }

    bool marked(const Session& session) const
    {
        return std::filesystem::exists(store->directory(session.id) / SessionStore::processingMarker);
    }

    // The session must exist in the store, since the loaded value is dereferenced unchecked.
    Session stored(const Session& session) { return *store->load(session.id); }

    std::vector<std::string> logLines(const std::string& category) const
    {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == category) {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    long tracked(const std::string& event) const { return std::ranges::count(transport->events, event); }

    // Call this only when the timing file is expected; runs without AI do not write one.
    platform::Json aiTiming(const Session& session) const
    {
        return platform::parseJson(
            platform::files::readFile(store->directory(session.id) / AppModel::aiTimingName));
    }

    // Keyed by session, since several runs can report at the same time.
    std::map<UUID, std::vector<std::string>> statesSeen;
};

TEST_F(AppModelProcessingTest, InitialPreparation)
{
    using Stage = Output::Preparation::Stage;
    struct Row {
        bool transcribed;
        bool cleanup;
        std::int64_t frames;
        bool captures;
        Output::Preparation expected;
    };
    // In the second row a capture without frames leaves the third stage ready, while the pending
    // cleanup holds the text at raw and the second stage at pending. The last two rows are not
    // transcribed yet and have frames, so all their stages are pending.
    const std::vector<Row> rows {
        { true, false, 0, false, { Stage::ready, Stage::ready, Stage::ready } },
        { true, true, 0, true, { Stage::raw, Stage::pending, Stage::ready } },
        { false, true, 3, false, { Stage::pending, Stage::pending, Stage::pending } },
        { false, false, 1, true, { Stage::pending, Stage::pending, Stage::pending } },
    };
    for (const auto& row : rows) {
        Session session;
        session.frameCount = row.frames;
        // An empty capture is enough, as its presence alone is what the row varies.
        if (row.captures) {
            session.captures.emplace_back();
        }
        // Only the cleanup switch counts.
        EXPECT_EQ(AppModel::initialPreparation(session, row.transcribed, { row.cleanup, !row.cleanup }), row.expected);
    }
}

TEST_F(AppModelProcessingTest, AFinalTranscriptWithoutFramesOrAIGoesStraightToTheResult)
{
    Session session = stoppedSession({ { 0, 1, " Hello" } });
    // Would rise if the run transcribed again. It has to stay at 0, as the request says the
    // transcript is final.
    int transcriptions = 0;
    model->transcriptionProcessor = [&transcriptions](std::filesystem::path, double, double)
        -> platform::Awaitable<std::vector<Speech>> {
        ++transcriptions;
        co_return std::vector<Speech> {};
    };
    mark(session, request(true));
    model->startProcessing(session, request(true));
    // Read before the scheduler has run, so the status and the preparation must be in place as
    // soon as startProcessing returns. The interface then has something to show from the first
    // moment.
    EXPECT_EQ(model->processingStates->at(session.id), "Preparing result\u2026");
    EXPECT_EQ(model->processingPreparations.at(session.id), Output::Preparation::complete);
    EXPECT_TRUE(model->processing());
    scheduler.advance(std::chrono::seconds(60));

    EXPECT_EQ(transcriptions, 0);
    EXPECT_EQ(stored(session).state, "ready");
    EXPECT_EQ(stored(session).speech, session.speech);
    EXPECT_FALSE(marked(session));
    EXPECT_EQ(tracked("recording_completed"), 1);
    EXPECT_EQ(tracked("recording_failed"), 0);
    EXPECT_TRUE(std::filesystem::exists(store->directory(session.id) / SessionStore::internalPromptName));
    // AI off: no timing record. The run's entries are gone.
    EXPECT_FALSE(std::filesystem::exists(store->directory(session.id) / AppModel::aiTimingName));
    // Both maps hold entries for running sessions only; a leftover would keep the session looking
    // busy.
    EXPECT_FALSE(model->processing());
    EXPECT_TRUE(model->processingStates->empty());
    EXPECT_TRUE(model->processingPreparations.empty());
}

TEST_F(AppModelProcessingTest, FirstStatusTexts)
{
    struct Row {
        bool transcribed;
        AIOptions options;
        bool frames;
        std::string expected;
    };
    // Transcription comes first even when frames are waiting. With the transcript done, frames
    // bring up the screen search, AI its own text, and without either the result is prepared at
    // once.
    const std::vector<Row> rows {
        { false, {}, true, "Transcribing\u2026" },
        { true, { false, true }, false, "Getting AI ready\u2026" },
        { true, {}, false, "Preparing result\u2026" },
        { true, {}, true, "Finding screen changes\u2026" },
    };
    for (const auto& row : rows) {
        Session session;
        // Just the count is set and no image is written, which is enough to choose the first text.
        session.frameCount = row.frames ? 2 : 0;
        model->startProcessing(session, request(row.transcribed, row.options));
        EXPECT_EQ(model->processingStates->at(session.id), row.expected);
    }
    // Not stored: every run ends at its first step.
    scheduler.advance(std::chrono::seconds(60));
    // The four sessions were never stored, so their runs cannot get far, but they must still
    // remove themselves from the map.
    EXPECT_FALSE(model->processing());
}

TEST_F(AppModelProcessingTest, TranscribesTheSavedAudioAndFindsKeyframesWithProgress)
{
    // The session's length of 10 s differs on purpose from the audio's 2 s, so the checks can tell
    // which of them reaches the processor.
    Session session = stoppedSession({}, 10);
    session.audioOffset = 0.25;
    store->saveMetadata(session);
    // Ten frames at 0 to 9 s with one jump from 50 to 220 at 5 s make two scenes, hence the
    // expected keyframe count of 2.
    addFrames(session, { 50, 50, 50, 50, 50, 220, 220, 220, 220, 220 });
    testing::writeCafTone(store->directory(session.id) / "audio.caf", 2.0, 16000);
    std::vector<std::tuple<std::filesystem::path, double, double>> calls;
    model->transcriptionProcessor = [&calls](std::filesystem::path url, double duration, double offset)
        -> platform::Awaitable<std::vector<Speech>> {
        // Keeps the arguments of every call; a second transcription would show up in the size
        // check.
        calls.emplace_back(url, duration, offset);
        co_return std::vector<Speech> { { 0.25, 1.5, " From the file." } };
    };
    model->ready = false; // the processor stands in for the speech model
    process(session, request(false));

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<0>(calls[0]), store->directory(session.id) / "audio.caf");
    // The length comes from the audio file, 2.0 s, and not from the session's 10 s; the offset is
    // the one stored with the session.
    EXPECT_DOUBLE_EQ(std::get<1>(calls[0]), 2.0);
    EXPECT_DOUBLE_EQ(std::get<2>(calls[0]), 0.25);
    auto after = stored(session);
    EXPECT_EQ(after.speech, (std::vector<Speech> { { 0.25, 1.5, " From the file." } }));
    EXPECT_EQ(after.keyframeCount, 2);
    EXPECT_EQ(after.state, "ready");
    EXPECT_EQ(after.notice, "");
    EXPECT_TRUE(std::filesystem::exists(store->directory(session.id) / "frame-clusters.json"));
    EXPECT_TRUE(std::filesystem::exists(store->directory(session.id) / "keyframes.json"));

    const auto& seen = statesSeen[session.id];
    const std::vector<std::string> stages { "Transcribing\u2026", "Finding screen changes\u2026",
        "Finding screen changes\u2026 3 of 10", "Finding screen changes\u2026 10 of 10", "Preparing result\u2026" };
    // Looks for the stages as an ordered subsequence: each search starts where the last one ended,
    // so other texts may come in between but the order may not change.
    for (std::size_t index = 0, from = 0; index < stages.size(); ++index) {
        auto found = std::find(seen.begin() + std::ptrdiff_t(from), seen.end(), stages[index]);
        ASSERT_NE(found, seen.end()) << stages[index];
        from = std::size_t(found - seen.begin());
    }
    EXPECT_FALSE(marked(session));
    EXPECT_EQ(tracked("recording_completed"), 1);
}

TEST_F(AppModelProcessingTest, CaptureEndTimesFromTheKeyframeIntervals)
{
    Session session = stoppedSession({}, 18);
    session.captures.emplace_back(12.0, std::nullopt, "capture-a.jpg", CaptureKind::manual, 1,
        std::vector<std::vector<Point>> {});
    session.captures.emplace_back(20.0, std::nullopt, "capture-b.jpg", CaptureKind::manual, 1,
        std::vector<std::vector<Point>> {});
    store->saveMetadata(session);
    // The level changes at 10 s and again at 14.5 s. The capture at 12 s lies between them and
    // ends with that scene at 14.5. The one at 20 s lies beyond the last frame and the 18 s
    // duration, so it ends at its own time.
    addFrames(session, { 50, 220, 50 }, { 0.0, 10.0, 14.5 });
    process(session, request(true));

    auto after = stored(session);
    ASSERT_EQ(after.captures.size(), 2u);
    EXPECT_EQ(after.captures[0].endTime, 14.5);
    EXPECT_EQ(after.captures[1].endTime, 20.0);
    // The count of screen scenes of the written cluster index.
    auto samples = FrameTimeline::loadForReview(store->directory(session.id));
    // Counts the scenes again from the files the run wrote, with the same 18 s duration, so the
    // stored number cannot drift from the index.
    EXPECT_EQ(after.keyframeCount, std::int64_t(FrameTimeline::clusters(samples, 18).size()));
    // Guards the comparison above, which would also hold if both counts were 0.
    EXPECT_GE(after.keyframeCount, 2);
}

TEST_F(AppModelProcessingTest, AMissingSpeechModelFailsTheTranscriptAndTheRunStillFinishes)
{
    Session session = stoppedSession();
    testing::writeCafTone(store->directory(session.id) / "audio.caf", 1.0, 16000);
    // There is audio but neither a ready speech model nor an injected processor, so the
    // transcription has to fail.
    model->ready = false;
    // A precondition of this case, checked here so that a change in the fixture shows up at once.
    ASSERT_FALSE(model->servicesRequested);
    process(session, request(false, AIOptions::defaultSettings()));

    auto after = stored(session);
    // The run goes on to its end and stores the failure with a notice. The AI stages are skipped
    // although the options ask for them, as there is no transcript to work on.
    EXPECT_EQ(after.state, "failed");
    EXPECT_EQ(after.notice, processingTestTranscriptNotice);
    EXPECT_TRUE(after.speech.empty());
    EXPECT_EQ(provider->calls, 0); // AI skipped
    EXPECT_FALSE(after.ai);
    EXPECT_EQ(tracked("recording_failed"), 1);
    EXPECT_EQ(tracked("recording_completed"), 0);
    // A failed transcript also removes the marker, so the next launch does not try this recording
    // again.
    EXPECT_FALSE(marked(session));
    EXPECT_EQ(logLines("RecordingProcessing"), std::vector<std::string> { "Post-recording transcription failed." });
    EXPECT_EQ(model->message(), "");
}

TEST_F(AppModelProcessingTest, NoAudioFileGivesAnEmptyTranscriptWithoutFailure)
{
    // No audio file is written, and that is what separates this case from the failure above:
    // silence counts as an empty transcript and the session ends as ready.
    Session session = stoppedSession();
    model->ready = false; // not even asked: there is nothing to transcribe
    process(session, request(false, AIOptions::defaultSettings()));

    auto after = stored(session);
    EXPECT_EQ(after.state, "ready");
    EXPECT_EQ(after.notice, "");
    EXPECT_TRUE(after.speech.empty());
    EXPECT_EQ(provider->calls, 0); // no speech, no AI
    EXPECT_EQ(tracked("recording_completed"), 1);
    EXPECT_TRUE(logLines("RecordingProcessing").empty());
}

TEST_F(AppModelProcessingTest, CancellingDuringKeyframesStopsTheDetachedWorkAndPublishesNothing)
{
    Session session = stoppedSession(processingHelloWorld);
    addFrames(session, { 50, 220, 50, 220 });
    // Cancelled the moment the keyframe stage begins, as a deletion or a quit would.
    bool cancelled = false;
    // Runs inside the model's own notification, which lets the cancellation hit the exact moment
    // the stage is published.
    model->addObserver([&] {
        auto state = model->processingStates->find(session.id);
        // Waits until the task is in the map, as the text alone may be published before there is a
        // task to cancel.
        if (!cancelled && model->processingTasks.contains(session.id) && state != model->processingStates->end()
            && state->second == "Finding screen changes\u2026") {
            // Set before the call, because cancelling changes the states and may notify this
            // observer again while the call is still running.
            cancelled = true;
            model->cancelProcessing(session.id);
        }
    });
    process(session, request(true, AIOptions::defaultSettings()));

    // If the stage had not been seen, nothing would have been cancelled and the checks below would
    // prove nothing.
    ASSERT_TRUE(cancelled);
    auto directory = store->directory(session.id);
    EXPECT_FALSE(std::filesystem::exists(directory / "frame-clusters.json"));
    EXPECT_FALSE(std::filesystem::exists(directory / "keyframes.json"));
    // The marker and the "processing" state stay, so a later resume can pick the session up again.
    EXPECT_TRUE(marked(session));
    auto after = stored(session);
    EXPECT_EQ(after.state, "processing");
    EXPECT_EQ(after.keyframeCount, 0);
    EXPECT_EQ(after.notice, "");
    EXPECT_EQ(provider->calls, 0);
    // A cancelled run is neither completed nor failed, so it sends no event at all.
    EXPECT_TRUE(transport->events.empty());
    EXPECT_EQ(model->message(), "");
    EXPECT_FALSE(model->processing());
    EXPECT_TRUE(model->processingStates->empty());
    EXPECT_TRUE(model->processingPreparations.empty());
    const auto& seen = statesSeen[session.id];
    // There are 4 frames, so a progress text from the detached search would end in " of 4". None
    // may be published after the cancellation.
    EXPECT_TRUE(std::ranges::none_of(seen, [](const std::string& text) { return text.ends_with(" of 4"); }));
}

TEST_F(AppModelProcessingTest, AnAIFailureAfterAnEditKeepsTheEdit)
{
    Session session = stoppedSession({ { 0, 1, " Hello" }, { 1, 2, " world." } });
    mark(session, request(true, AIOptions::defaultSettings()));
    model->startProcessing(session, request(true, AIOptions::defaultSettings()));
    // Runs what is due without moving the clock, so the request has been made but its answer is
    // still outstanding when the title changes.
    scheduler.runUntilIdle(); // the AI request is out
    ASSERT_EQ(provider->calls, 1);
    store->rename(session.id, "Edited meanwhile");
    scheduler.advance(std::chrono::seconds(60));

    auto after = stored(session);
    EXPECT_EQ(after.customTitle, "Edited meanwhile");
    ASSERT_TRUE(after.ai);
    // Both stages are listed as failed and there is no summary, yet the new title is kept: the run
    // must not write its older copy of the session over the edit.
    EXPECT_EQ(after.ai->failures, (std::vector<AIStage> { AIStage::organize, AIStage::summarize }));
    EXPECT_FALSE(after.ai->nugget);
    EXPECT_EQ(after.notice, processingTestAINotice);
    EXPECT_EQ(model->message(), processingTestAINotice);
    // Unlike a failed transcript, an AI failure leaves the recording usable, so the state is ready
    // and the completion is tracked.
    EXPECT_EQ(after.state, "ready");
    EXPECT_FALSE(marked(session));
    EXPECT_EQ(tracked("recording_completed"), 1);
}

TEST_F(AppModelProcessingTest, TwoStartsGiveOneTask)
{
    Session session = stoppedSession(processingHelloWorld);
    mark(session, request(true, AIOptions::defaultSettings()));
    model->startProcessing(session, request(true, AIOptions::defaultSettings()));
    // Keeps the first task to compare with the map after the second start.
    auto first = model->processingTasks.at(session.id);
    // The second request differs on purpose: if it took over, the status would change to the
    // transcription text.
    model->startProcessing(session, request(false));
    EXPECT_EQ(model->processingTasks.size(), 1u);
    EXPECT_EQ(model->processingTasks.at(session.id), first);
    EXPECT_EQ(model->processingStates->at(session.id), "Getting AI ready\u2026");
    scheduler.advance(std::chrono::seconds(60));
    EXPECT_EQ(provider->calls, 2); // one run: organize and summarize once each
    EXPECT_EQ(tracked("recording_completed"), 1);
}

TEST_F(AppModelProcessingTest, AnExportFallbackPersistsTheFolderAndAppendsItsNotice)
{
    auto preferred = folder / "Chosen";
    auto fallback = folder / "Fallback";
    // The two folders are given as preferred and fallback; the test expects the second to take
    // over as the preferred one.
    auto exports = std::make_shared<SessionExports>(preferred, fallback, [](const std::filesystem::path&) { return true; });
    store->setExports(exports);
    Session session = stoppedSession({ { 0, 1, " Hello" } });
    // An earlier notice is stored so that the check can see the new one appended after a space
    // instead of replacing it.
    session.notice = "Earlier remark.";
    store->saveMetadata(session);
    // The export folder went away while the session was processed: it is made again in the
    // fallback folder, which becomes the save folder.
    std::filesystem::remove_all(store->resultDirectory(session.id));
    // Taken before the run, as the change of folder has to raise the revision by exactly one.
    const auto revision = model->storageRevision.get();
    process(session, request(true));

    ASSERT_FALSE(exports->notice().empty());
    // The new folder must be saved in the preferences too, or the next launch would go back to the
    // old one.
    EXPECT_EQ(preferences->string("saveFolderPath"), exports->preferredRoot().string());
    EXPECT_EQ(exports->preferredRoot(), fallback);
    EXPECT_EQ(model->storageRevision.get(), revision + 1);
    auto after = stored(session);
    EXPECT_EQ(after.notice, "Earlier remark. " + exports->notice());
    EXPECT_EQ(model->message(), after.notice);
    EXPECT_EQ(after.state, "ready");
    EXPECT_EQ(tracked("recording_completed"), 1);
}

TEST_F(AppModelProcessingTest, TimingRecordOfAnAIRun)
{
    Session session = stoppedSession(processingHelloWorld);
    // With just the first option on there is a single AI request, so the processing time is that
    // of one answer.
    auto given = request(true, { true, false });
    // Sets the stop 1.5 s before the present on the uptime clock, the clock the run measures with.
    given.stopStarted = scheduler.clock()->seconds(platform::ClockKind::uptime) - 1.5;
    given.localFinalizationMilliseconds = 612.25;
    process(session, given);

    auto timing = aiTiming(session);
    EXPECT_EQ(timing.at("localFinalizationMilliseconds"), 612.25);
    // The 1.5 s since the stop give 1500 ms. The further second the provider takes is not included
    // here; it appears in the next figure as 1000 ms.
    EXPECT_EQ(timing.at("stopToResultMilliseconds"), 1500.0);
    EXPECT_EQ(timing.at("processingMilliseconds"), 1000.0); // the provider's one answer
}

TEST_F(AppModelProcessingTest, AStorageFailureEndsTheRunAndRemovesTheMarker)
{
    Session session = stoppedSession({ { 0, 1, " Hello" } });
    // A folder where the final prompt goes: writing it fails.
    std::filesystem::create_directories(store->directory(session.id) / SessionStore::internalPromptName / "held");
    // The entry inside makes the folder non-empty, so a file cannot simply take its place and the
    // write has to fail.
    process(session, request(true));

    EXPECT_EQ(logLines("RecordingProcessing"),
        std::vector<std::string> { "Recording result storage or publication failed." });
    EXPECT_EQ(model->message(), "Could not finish exporting the result. Your original recording is saved.");
    EXPECT_EQ(tracked("recording_failed"), 1);
    EXPECT_EQ(tracked("recording_completed"), 0);
    // The marker goes even though the result could not be written, so the run is not repeated at
    // every launch.
    EXPECT_FALSE(marked(session));
    EXPECT_FALSE(model->processing());
}

// Resume after a relaunch.

TEST_F(AppModelProcessingTest, ResumeUsesTheMarkersRequest)
{
    // The marker says not transcribed, but the session holds speech: no re-transcription.
    Session session = stoppedSession(processingHelloWorld);
    ProcessingRequest marker = request(false, { true, false });
    // An uptime value from before the relaunch cannot be compared with the present one. It is
    // dropped on resume, which is why the time from stop to result is 0 below.
    marker.stopStarted = 10;
    marker.localFinalizationMilliseconds = 250;
    mark(session, marker);
    int transcriptions = 0;
    model->transcriptionProcessor = [&transcriptions](std::filesystem::path, double, double)
        -> platform::Awaitable<std::vector<Speech>> {
        ++transcriptions;
        co_return std::vector<Speech> {};
    };
    model->setAIAvailable(false); // the marker's options win over the settings
    model->resumeUnfinishedProcessing();
    // The text shows the path taken: straight to AI, although the marker asks for transcription,
    // because the stored session already has speech.
    EXPECT_EQ(model->processingStates->at(session.id), "Getting AI ready\u2026");
    scheduler.advance(std::chrono::seconds(60));

    EXPECT_EQ(transcriptions, 0);
    EXPECT_EQ(provider->calls, 1); // cleanup only
    auto timing = aiTiming(session);
    EXPECT_EQ(timing.at("localFinalizationMilliseconds"), 250.0);
    EXPECT_EQ(timing.at("stopToResultMilliseconds"), 0.0); // a resumed request has no stop time
    EXPECT_FALSE(marked(session));
    EXPECT_EQ(stored(session).state, "ready");
}

TEST_F(AppModelProcessingTest, ResumeWithAnUnreadableMarkerUsesTheCurrentSettings)
{
    struct Row {
        bool aiAvailable;
        int expectedCalls;
    };
    for (const Row row : { Row { true, 2 }, Row { false, 0 } }) {
        // The provider is shared by both rows, so its count starts again at 0 for each.
        provider->calls = 0;
        Session session = stoppedSession(processingHelloWorld);
        // Not valid JSON, so no request can be read from it. The marker still says that work is
        // unfinished, and the settings set below supply the options.
        platform::files::writeFile(store->directory(session.id) / SessionStore::processingMarker, "{not json",
            platform::files::WriteOption::atomic);
        model->setAIAvailable(row.aiAvailable);
        model->setAIOptions(AIOptions::defaultSettings());
        model->resumeUnfinishedProcessing();
        scheduler.advance(std::chrono::seconds(60));

        EXPECT_EQ(provider->calls, row.expectedCalls);
        EXPECT_FALSE(marked(session));
        EXPECT_EQ(model->message(), "");
        auto timingFile = store->directory(session.id) / AppModel::aiTimingName;
        // An assertion, as the timing file is read just below; it exists exactly when AI was
        // available.
        ASSERT_EQ(std::filesystem::exists(timingFile), row.aiAvailable);
        if (row.aiAvailable) {
            // The figure was part of the marker and is lost with it, so it is recorded as 0.
            EXPECT_EQ(aiTiming(session).at("localFinalizationMilliseconds"), 0.0);
        }
    }
}

TEST_F(AppModelProcessingTest, ResumeRemovesMarkersOfExpiredSessions)
{
    // 31 days of 86,400 s lie between the session and the virtual present, one day more than its
    // retention of 30.
    Session expired(scheduler.clock()->date().addingTimeInterval(-31 * 86'400.0));
    expired.state = "processing";
    expired.retentionDays = 30;
    store->create(expired);
    mark(expired, request(true));
    model->resumeUnfinishedProcessing();
    EXPECT_FALSE(model->processing());
    // The marker is removed without a run, so an expired session is not considered again at the
    // next launch.
    EXPECT_FALSE(marked(expired));
}

TEST_F(AppModelProcessingTest, ResumeWaitsWhileRecordingBusyOrQuitting)
{
    Session session = stoppedSession({ { 0, 1, " Hello" } });
    mark(session, request(true));
    // Each pass sets exactly one of the three conditions and clears the other two, so each has to
    // hold back the resume alone. The marker must survive for a later attempt.
    for (int row = 0; row < 3; ++row) {
        model->recording = row == 0;
        model->busy = row == 1;
        model->hostPreparingToQuit = row == 2;
        model->resumeUnfinishedProcessing();
        EXPECT_FALSE(model->processing()) << row;
        EXPECT_TRUE(marked(session)) << row;
    }
    // With all three conditions cleared, the next resume has to start the waiting session.
    model->hostPreparingToQuit = false;
    model->busy = false;
    model->recording = false;
    model->resumeUnfinishedProcessing();
    model->resumeUnfinishedProcessing(); // already running: skipped
    EXPECT_EQ(model->processingTasks.size(), 1u);
    scheduler.advance(std::chrono::seconds(60));
    EXPECT_FALSE(marked(session));
}

TEST_F(AppModelProcessingTest, CancelProcessingTouchesOnlyItsOwnSession)
{
    // Session a's AI run, started outside processing; session b has only a status and readiness.
    Session a = stoppedSession({ { 0, 1, " Hello" } });
    Session b = stoppedSession({ { 0, 1, " Other" } });
    // Starts the AI run directly, without processing, so the model's AI task belongs to a while b
    // has no task of its own.
    auto aiRun = startAI(a);
    scheduler.runUntilIdle();
    ASSERT_EQ(model->aiSessionID, a.id);
    // The states are changed through mutate and not by plain assignment, as this map is an
    // observed value; the preparations are an ordinary map.
    model->processingStates.mutate([&](auto& states) { states[b.id] = "Preparing result\u2026"; });
    model->processingPreparations[b.id] = Output::Preparation::complete;

    model->cancelProcessing(b.id);
    EXPECT_FALSE(model->processingStates->contains(b.id));
    EXPECT_FALSE(model->processingPreparations.contains(b.id));
    // Cancelling b finds that the AI task belongs to another session and must leave it running.
    EXPECT_FALSE(model->aiTask.isCancelled());
    // Gives a's run the virtual time it needs, to show that it really finishes with an AI result
    // and was not just spared the cancellation flag.
    scheduler.advance(std::chrono::seconds(30));
    ASSERT_TRUE(aiRun.isFinished());
    EXPECT_TRUE(aiRun.result().ai);
}

} // namespace
} // namespace orvek
