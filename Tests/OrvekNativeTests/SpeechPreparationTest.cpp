// Speech-model preparation (one shared attempt, its states, the permission gate) and the
// "--verify-audio" mode.

#include "AppModelTestSupport.h"

#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Continuation.h"
#include "TestSupport/CafFixture.h"

#include <fstream>

namespace orvek {
namespace {

// A model loader whose attempts park until the test answers them.
struct ScriptedLoader {
    // Counts the attempts begun and keeps the continuation of each one that is still waiting.
    struct State {
        int calls = 0;
        std::vector<platform::Continuation<void>> pending;
    };
    // Shared with every function that loader() hands out, so the test sees the calls made through
    // the model's copy.
    std::shared_ptr<State> state = std::make_shared<State>();

    // Each call of the returned function counts itself and then suspends until succeed() or fail()
    // answers it, which lets a test look at the model in the middle of a load.
    std::function<platform::Awaitable<void>()> loader() const
    {
        return [state = state]() -> platform::Awaitable<void> {
            ++state->calls;
            auto park = [state](platform::Continuation<void> continuation) { state->pending.push_back(continuation); };
            co_await platform::withContinuation<void>(park);
        };
    }
    void succeed() const
    {
        // The list is emptied before anything resumes, so an attempt that parks in response waits
        // for the next answer and cannot disturb this loop.
        for (auto& continuation : std::exchange(state->pending, {})) {
            continuation.resume();
        }
    }
    // Ends the waiting attempts with an error instead; the text is what the model is then expected
    // to show as modelError.
    void fail(const std::string& text) const
    {
        for (auto& continuation : std::exchange(state->pending, {})) {
            continuation.resumeThrowing(LocalError(text));
        }
    }
};

class SpeechPreparationTest : public testing::AppModelFixture {
protected:
    // The loader is swapped in before any test body runs, so no preparation here reaches real
    // speech models.
    SpeechPreparationTest()
    {
        model = makeRawModel();
        model->modelLoader = loader.loader();
    }

    // Spawns one prepare() call as a caller of its own. The test has to run the scheduler to move
    // it along, and can use the returned task to see whether that caller is still waiting.
    platform::Task<void> startPrepare()
    {
        auto target = model;
        return platform::Task<void>::spawn(platform::mainExecutor(), [target]() { return target->prepare(); });
    }

    // Members are initialised before the constructor's body, which already uses this one.
    ScriptedLoader loader;
};

TEST_F(SpeechPreparationTest, OverlappingCallsShareOneAttempt)
{
    int resumed = 0;
    // Two callers wait, yet this must fire once: it belongs to the attempt, not to each call.
    model->onResume = [&resumed] { ++resumed; };
    auto first = startPrepare();
    auto second = startPrepare();
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.state->calls, 1);
    EXPECT_TRUE(model->modelLoading);
    // Neither caller may return early: the second waits for the attempt the first one began.
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());

    loader.succeed();
    scheduler.runUntilIdle();
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    EXPECT_TRUE(model->ready);
    EXPECT_FALSE(model->modelLoading);
    EXPECT_EQ(model->phase.get(), "Ready to record");
    EXPECT_EQ(resumed, 1);
    // The finished attempt is let go, so it is not mistaken for one still running.
    EXPECT_FALSE(model->preparationTask);

    // Ready is final: no further attempt.
    startPrepare();
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.state->calls, 1);
}

TEST_F(SpeechPreparationTest, AFailureThenARetry)
{
    startPrepare();
    scheduler.runUntilIdle();
    loader.fail("The local speech models could not load. Check the model files and try again.");
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->ready);
    EXPECT_FALSE(model->modelLoading);
    EXPECT_EQ(model->modelError.get(), "The local speech models could not load. Check the model files and try again.");
    EXPECT_EQ(model->phase.get(), "Speech recognition unavailable");
    EXPECT_EQ(model->message(), ""); // never reported through the message

    // The retry clears the old error as soon as it starts, before its outcome is known.
    auto retry = startPrepare();
    scheduler.runUntilIdle();
    EXPECT_EQ(model->modelError.get(), "");
    EXPECT_TRUE(model->modelLoading);
    // Set by hand while the loader is parked, to act out a recording that begins during the load.
    // Success would otherwise set the phase to "Ready to record".
    model->recording = true;
    model->phase = "Recording";
    loader.succeed();
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.state->calls, 2);
    EXPECT_TRUE(model->ready);
    EXPECT_EQ(model->phase.get(), "Recording"); // a running recording keeps its phase
}

TEST_F(SpeechPreparationTest, ThePermissionGate)
{
    // Terms not accepted: neither way prepares.
    model->schedulePreparationAfterPermissions();
    // The awaited variant must also return rather than wait for the terms, which the finished task
    // shows.
    auto gated = platform::Task<void>::spawn(
        platform::mainExecutor(), [target = model]() { return target->prepareAfterPermissions(); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(gated.isFinished());
    EXPECT_EQ(loader.state->calls, 0);

    // Accepted, but the permission setup is shown (a model without services has it in fixture
    // mode, always visible): still nothing.
    model->legalAccepted = true;
    // Without this check a loader count of 0 would not show that the visible setup is what holds
    // preparation back.
    ASSERT_TRUE(model->permissions->visible());
    model->schedulePreparationAfterPermissions();
    scheduler.runUntilIdle();
    EXPECT_EQ(loader.state->calls, 0);
}

class VerifyAudioTest : public testing::AppModelFixture {
protected:
    VerifyAudioTest()
    {
        model->transcriptionProcessor = [this](std::filesystem::path file, double duration, double offset)
            -> platform::Awaitable<std::vector<Speech>> {
            transcribed = { file, duration, offset };
            // Looked up during the call, because the stream copy is deleted before verify()
            // returns.
            transcribedExisted = std::filesystem::exists(file);
            co_return std::vector<Speech> { { 0, 1.5, " Hello" }, { 1.5, 3, " world." } };
        };
    }

    // Runs the verification to its end; the exit status it asked for.
    std::optional<int> verify(const std::filesystem::path& input)
    {
        // Stays empty if no exit was asked for, which then differs from both 0 and 1.
        std::optional<int> status;
        // Replaces the real exit, which would end the test run. It refers to a local of this call,
        // so the task has to finish before verify() returns.
        model->exitProcess = [&status](int code) { status = code; };
        auto target = model;
        // A lambda cannot capture a member by name, so the path is first copied to a local.
        auto output = this->output;
        auto task = platform::Task<void>::spawn(
            platform::mainExecutor(), [target, input, output]() { return target->verifyAudio(input, output); });
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
        return status;
    }

    // The stream copies left in the report's folder.
    int streamCopies() const
    {
        // Iterating a folder that does not exist throws, so each test creates the report's folder
        // beforehand.
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(output.parent_path())) {
            count += entry.path().filename().string().starts_with("stream-") ? 1 : 0;
        }
        return count;
    }

    platform::Json report() const
    {
        std::ifstream stream(output);
        return platform::Json::parse(stream);
    }

    // A subfolder of its own keeps the input file out of the folder that streamCopies() searches.
    std::filesystem::path output = folder / "report" / "report.json";
    std::tuple<std::filesystem::path, double, double> transcribed;
    bool transcribedExisted = false;
};

TEST_F(VerifyAudioTest, PartialEntriesFollowTheFourSecondChunks)
{
    std::filesystem::create_directories(output.parent_path());
    struct Row {
        double seconds;
        std::vector<double> throughs;
    };
    // Each full four seconds gives one entry and a shorter rest gives none: 9.5 s yields 4 and 8,
    // exactly 8 s yields the same two, and 3 s yields nothing.
    for (const Row& row : { Row { 10, { 4, 8 } }, Row { 9.5, { 4, 8 } }, Row { 8, { 4, 8 } }, Row { 4, { 4 } },
             Row { 3, {} } }) {
        SCOPED_TRACE(row.seconds);
        // Every row reuses the same input and report paths, so a report left over from the row
        // before would show up as a wrong duration.
        auto input = folder / "input.caf";
        testing::writeCafTone(input, row.seconds, 16000);
        EXPECT_EQ(verify(input), 0);
        auto written = report();
        EXPECT_DOUBLE_EQ(written["duration"].get<double>(), row.seconds);
        std::vector<double> throughs;
        for (const auto& entry : written["partialResults"]) {
            throughs.push_back(entry["through"].get<double>());
            EXPECT_EQ(entry["text"], "");
            // Latencies vary from run to run, so only their sign, or for the final one its
            // presence, is checked.
            EXPECT_GE(entry["latency"].get<double>(), 0);
        }
        EXPECT_EQ(throughs, row.throughs);
        // The segments' texts are joined as they are, leading space included.
        EXPECT_EQ(written["text"], " Hello world.");
        EXPECT_EQ(written["segments"], platform::Json::parse(
            R"([{"end":1.5,"start":0,"text":" Hello"},{"end":3,"start":1.5,"text":" world."}])"));
        EXPECT_TRUE(written.contains("finalLatency"));
        // The whole input went into the stream copy, which is gone afterwards.
        EXPECT_TRUE(transcribedExisted);
        // The recorded call covers the full length from offset 0, not just the last chunk.
        EXPECT_DOUBLE_EQ(std::get<1>(transcribed), row.seconds);
        EXPECT_EQ(std::get<2>(transcribed), 0);
        EXPECT_EQ(std::get<0>(transcribed).parent_path(), output.parent_path());
        EXPECT_EQ(streamCopies(), 0);
    }
}

TEST_F(VerifyAudioTest, FailuresPrintOneLineAndExitWithOne)
{
    std::filesystem::create_directories(output.parent_path());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(verify(folder / "missing.caf"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Verification failed\n");
    EXPECT_EQ(streamCopies(), 0);
    EXPECT_FALSE(std::filesystem::exists(output));

    // Not prepared.
    auto input = folder / "input.caf";
    // The input is valid this time, which leaves the cleared ready flag as the only cause of
    // failure.
    testing::writeCafTone(input, 2, 16000);
    model->ready = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(verify(input), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Verification failed\n");
    EXPECT_EQ(streamCopies(), 0);
}

TEST_F(VerifyAudioTest, ATranscriptionFailureRemovesTheStreamCopy)
{
    std::filesystem::create_directories(output.parent_path());
    // Takes the place of the fixture's transcriber and fails only after noting that the copy was
    // there; otherwise its absence afterwards would prove nothing.
    model->transcriptionProcessor = [this](std::filesystem::path file, double, double)
        -> platform::Awaitable<std::vector<Speech>> {
        transcribedExisted = std::filesystem::exists(file);
        throw std::runtime_error("engine failed");
        // Never reached, but it makes the lambda a coroutine, so the error is raised inside the
        // awaitable and not by a plain function call.
        co_return std::vector<Speech> {};
    };
    auto input = folder / "input.caf";
    // Five seconds hold one full four-second chunk, so the failure comes in a run that also has
    // partial work behind it.
    testing::writeCafTone(input, 5, 16000);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(verify(input), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Verification failed\n");
    EXPECT_TRUE(transcribedExisted);
    EXPECT_EQ(streamCopies(), 0);
    EXPECT_FALSE(std::filesystem::exists(output));
}

} // namespace
} // namespace orvek
