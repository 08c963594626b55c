// Re-transcription of a stored session: its refusals, the updated session and prompt, and the
// failures that leave the stored speech alone.

#include "AppModelTestSupport.h"

#include "Platform/Files/FileSystem.h"
#include "TestSupport/CafFixture.h"

namespace orvek {
namespace {

// Drives the model's retry of a stored session and checks what reaches the transcription step, the
// store, the prompt file and the log. The constructor installs a processor that records its
// arguments and the model's state and then returns two fixed pieces of speech, so no real engine
// runs. Tests store a session through sessionWithAudio() and pass it to runRetry(), which starts
// the task and runs the scheduler until it ends. Whatever the processor saw is left in the
// recording fields, which must therefore be read after the run.
class AppModelRetranscriptionTest : public testing::AppModelFixture {
protected:
    AppModelRetranscriptionTest()
    {
        model->transcriptionProcessor = [this](std::filesystem::path file, double duration, double offset)
            -> platform::Awaitable<std::vector<Speech>> {
            calls.push_back({ file, duration, offset });
            // Phase and busy are sampled inside the coroutine because both are back to their idle
            // values by the time a test can look at them.
            phaseDuringTranscription = model->phase;
            busyDuringTranscription = model->busy;
            co_return std::vector<Speech> { { 0.5, 1.5, " Fresh" }, { 1.5, 2, " words." } };
        };
    }

    // A stored session with AI, user edits and its narration (`seconds` long; none: no audio).
    Session sessionWithAudio(std::optional<double> seconds = 2)
    {
        Session session = storedSession();
        // The offset differs from zero so that a test can see it arrive unchanged as the
        // processor's third argument.
        session.audioOffset = 0.25;
        session.ai = AIResult {};
        session.customTitle = "My title";
        session.editedSpeech = std::vector<Speech> { { 0, 1, " Edited" } };
        // A failed state and a notice are the starting point: a successful retry has to replace
        // both, and a failed one has to leave the state as it is.
        session.state = "failed";
        session.notice = "Something went wrong.";
        store->saveMetadata(session);
        if (seconds) {
            // The tone's length is what the processor is expected to receive as duration, so
            // `seconds` also sets the value checked there.
            testing::writeCafTone(store->directory(session.id) / "audio.caf", *seconds, 16000);
        }
        return session;
    }

    // Runs a retry to its end; whether it was accepted.
    bool runRetry(const Session& session)
    {
        // An empty result means the retry was refused at once; in that case nothing is run here,
        // and the caller may run the scheduler itself.
        auto task = model->retry(session);
        if (!task) {
            return false;
        }
        // Busy and phase are already set when retry() returns, before the scheduler has run any of
        // the task. That closes the gap in which a second action could start.
        EXPECT_TRUE(model->busy);
        EXPECT_EQ(model->phase.get(), "Re-transcribing\u2026");
        scheduler.runUntilIdle();
        EXPECT_TRUE(task->isFinished());
        return true;
    }

    std::vector<std::string> appModelErrors() const
    {
        // Entries are picked by category alone, so any "AppModel" line logged during a retry
        // counts, not only the expected diagnostic.
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == "AppModel") {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    std::vector<std::tuple<std::filesystem::path, double, double>> calls;
    std::string phaseDuringTranscription;
    bool busyDuringTranscription = false;
};

TEST_F(AppModelRetranscriptionTest, RefusedWhileRecordingBusyOrProcessing)
{
    Session session = sessionWithAudio();
    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<void()> reset;
    };
    // Each row sets one blocking condition and undoes it again, so a refusal can come only from
    // that row's condition. For "processing" an entry under the session's id is enough, even with
    // an empty task.
    const std::vector<Row> rows {
        { "recording", [&] { model->recording = true; }, [&] { model->recording = false; } },
        { "busy", [&] { model->busy = true; }, [&] { model->busy = false; } },
        { "processing", [&] { model->processingTasks[session.id] = {}; },
            [&] { model->processingTasks.erase(session.id); } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.set();
        EXPECT_FALSE(runRetry(session));
        // Gives any work queued in spite of the refusal the chance to run before the phase and,
        // after the loop, the calls are checked.
        scheduler.runUntilIdle();
        EXPECT_EQ(model->phase.get(), AppModel::readyPhase);
        row.reset();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(store->load(session.id)->speech, session.speech);
    EXPECT_FALSE(model->busy);
}

TEST_F(AppModelRetranscriptionTest, SuccessReplacesSpeechDropsAIAndKeepsEdits)
{
    Session session = sessionWithAudio(2);
    // The session value passed in is what gets updated: a later store change is overwritten.
    ASSERT_TRUE(runRetry(session));

    // One call for the whole file: the audio is handed over by path, with its full length and the
    // session's offset.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<0>(calls[0]), store->directory(session.id) / "audio.caf");
    EXPECT_DOUBLE_EQ(std::get<1>(calls[0]), 2);
    EXPECT_DOUBLE_EQ(std::get<2>(calls[0]), 0.25);
    EXPECT_EQ(phaseDuringTranscription, "Re-transcribing\u2026");
    EXPECT_TRUE(busyDuringTranscription);

    auto stored = store->load(session.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->speech, (std::vector<Speech> { { 0.5, 1.5, " Fresh" }, { 1.5, 2, " words." } }));
    EXPECT_FALSE(stored->ai);
    EXPECT_EQ(stored->state, "ready");
    EXPECT_EQ(stored->notice, "");
    EXPECT_EQ(stored->customTitle, "My title");
    // The user's edited speech survives beside the new speech, so the two no longer stem from the
    // same transcription.
    EXPECT_EQ(stored->editedSpeech, session.editedSpeech);

    auto prompt = platform::files::readFile(store->directory(session.id) / "prompt.txt");
    // The expected prompt is built from the session as reloaded, which ties prompt.txt to the
    // stored result and not to the value passed in.
    EXPECT_EQ(std::string(prompt.begin(), prompt.end()), store->resultText(*stored, Output::Preparation::complete));
    EXPECT_EQ(model->message(), "Transcript updated. Click Copy to copy the updated result.");
    EXPECT_FALSE(model->busy);
    EXPECT_EQ(model->phase.get(), "Ready to record");
    EXPECT_TRUE(appModelErrors().empty());
}

TEST_F(AppModelRetranscriptionTest, WithAProcessorTheSpeechModelIsNotPrepared)
{
    int loads = 0;
    model->modelLoader = [&loads]() -> platform::Awaitable<void> {
        ++loads;
        co_return;
    };
    // Not being ready would lead to the loader if no processor were set, as the last failure row
    // shows; here the count must stay at 0.
    model->ready = false;
    Session session = sessionWithAudio(1);
    ASSERT_TRUE(runRetry(session));
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(model->message(), AppModel::transcriptUpdatedMessage);
}

TEST_F(AppModelRetranscriptionTest, FailuresKeepTheStoredSpeech)
{
    struct Row {
        const char* name;
        std::function<Session()> prepare;
        int expectedCalls;
    };
    // The rows run in order on one model, and their changes to the processor are not undone. The
    // missing file therefore comes first, while the recording processor is still installed and its
    // 0 calls mean that it was not reached.
    const std::vector<Row> rows {
        { "audio.caf missing", [&] { return sessionWithAudio(std::nullopt); }, 0 },
        { "transcription throws",
            [&] {
                model->transcriptionProcessor
                    = [](std::filesystem::path, double, double) -> platform::Awaitable<std::vector<Speech>> {
                    // The co_return that is never reached makes this lambda a coroutine, so the
                    // exception is raised in the coroutine's body as it would be by a real
                    // asynchronous step.
                    throw std::runtime_error("engine failed");
                    co_return std::vector<Speech> {};
                };
                return sessionWithAudio(1);
            },
            0 },
        { "speech model not ready after preparation",
            [&] {
                // Without a processor the retry has to prepare the speech model; the loader
                // throws, so the model stays not ready and the retry fails before any speech
                // exists.
                model->transcriptionProcessor = nullptr;
                model->ready = false;
                model->modelLoader = []() -> platform::Awaitable<void> {
                    throw std::runtime_error("no model");
                    co_return;
                };
                return sessionWithAudio(1);
            },
            0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        log->clear();
        // Repeated log lines are dropped for 60 s: each row a day later.
        scheduler.clock()->setDate(scheduler.clock()->date().addingTimeInterval(86'400));
        model->setMessage("");
        Session session = row.prepare();
        ASSERT_TRUE(runRetry(session));
        // The throwing row expects 0 as well, because its replacement processor does not record
        // calls.
        EXPECT_EQ(static_cast<int>(calls.size()), row.expectedCalls);
        auto stored = store->load(session.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->speech, session.speech);
        // The AI result is dropped only together with a successful replacement of the speech, so
        // after a failure it must still be there.
        EXPECT_TRUE(stored->ai);
        EXPECT_EQ(stored->state, "failed");
        // No prompt file may appear, since it would describe a transcript that was not stored.
        EXPECT_FALSE(std::filesystem::exists(store->directory(session.id) / "prompt.txt"));
        EXPECT_EQ(model->message(), "Could not update the transcript. Try again.");
        EXPECT_EQ(appModelErrors(), std::vector<std::string> { AppModel::transcriptUpdateFailedDiagnostic });
        EXPECT_FALSE(model->busy);
        EXPECT_EQ(model->phase.get(), "Ready to record");
    }
}

} // namespace
} // namespace orvek
