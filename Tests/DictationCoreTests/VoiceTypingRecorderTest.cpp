/*
 * Exercises VoiceTypingRecorder through a set of fake facade closures, so no real microphone,
 * recogniser or clock takes part. The recorder hands the fake a session full of callbacks; a test
 * then plays the capture and recognition side by calling those callbacks, and reads the outcome
 * back through the recorder's snapshot, trace and segments. The recorder's coroutines run on the
 * main loop, which advances when the test scheduler is drained, so a helper has to drain it before
 * it reads a task's result. Capture blocks come in from a detached task instead. The session
 * callbacks are available from the fake once a start has been answered, so a test starts the
 * recorder before it feeds anything.
 */
#include "DictationCore/Facade/VoiceTypingRecorder.h"

#include "DictationCore/Facade/VoiceTypingCues.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/UUID/UUID.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace orvek;
using platform::Awaitable;
using platform::Json;
using Identifier = std::optional<std::string>;
using SessionStart = VoiceTypingRecorder::SessionStart;

namespace {

// A 16 kHz mono block of `frames` samples at `start` seconds on the capture clock.
CapturedAudioSamples recorderBlock(std::int64_t frames, std::optional<double> start)
{
    CapturedAudioSamples samples;
    samples.sampleRate = 16000;
    samples.channelCount = 1;
    samples.frameCount = frames;
    samples.normalizedRMS = 1;
    // With one channel the planar array has exactly `frames` values, so its length agrees with
    // frameCount.
    samples.planarSamples.assign(static_cast<std::size_t>(frames), 0.25f);
    samples.sourceStartTime = start;
    return samples;
}

// The facade as the recorder sees it: records every call and answers as scripted. `duringStart`
// plays the runner's part of a start with the session's callbacks before the start answers.
class FakeFacade {
public:
    // The closures are matched to the facade's fields by position: start, stop, capture stop,
    // input switch, cancel. They hold a raw `this`, so the fake has to outlive the recorder that
    // keeps them. Scripted answers are read when a call arrives, so a test may change stopResult
    // between a start and its stop.
    VoiceTypingRecorder::Facade facade()
    {
        return {
            [this](SessionStart session) { return start(std::move(session)); },
            [this](Identifier sessionID, Identifier requestID) { return answer(stops, stopResult, sessionID, requestID); },
            [this](Identifier sessionID, Identifier requestID) {
                return answer(captureStops, Json { { "stopped", true } }, sessionID, requestID);
            },
            [this](std::string uid, Identifier requestID) { return switchInput(std::move(uid), requestID); },
            [this](Identifier sessionID, Identifier requestID) { return cancel(sessionID, requestID); },
        };
    }

    // A session is added after duringStart has finished, whatever the scripted answer is, so a
    // refused start can be inspected here too.
    std::vector<SessionStart> starts;
    std::vector<std::pair<Identifier, Identifier>> stops, captureStops, cancels;
    std::vector<std::pair<std::string, Identifier>> switches;
    // Receives the session by reference before it is moved into `starts`. Leave it empty for a
    // start that gets its answer at once.
    std::function<Awaitable<void>(SessionStart&)> duringStart;
    Json startResult = { { "started", true } };
    Json stopResult = { { "text", "" }, { "processingSucceeded", true }, { "audioLifecycleSucceeded", true } };

private:
    // The session is taken by value so that it lives in the coroutine frame while duringStart is
    // awaited; the caller's object may be gone by then.
    Awaitable<Json> start(SessionStart session)
    {
        if (duringStart)
            co_await duringStart(session);
        // The move comes after duringStart, which still needs the callbacks in place.
        starts.push_back(std::move(session));
        co_return startResult;
    }
    // Shared by both kinds of stop. `calls` refers to a member of the fake and so stays valid
    // across the coroutine, while `result` is a copy taken at the call.
    Awaitable<Json> answer(std::vector<std::pair<Identifier, Identifier>>& calls, Json result, Identifier sessionID,
        Identifier requestID)
    {
        calls.emplace_back(sessionID, requestID);
        co_return result;
    }
    Awaitable<bool> switchInput(std::string uid, Identifier requestID)
    {
        // The request is recorded even when it is refused; "usb-mic" is the one identifier that
        // gets a true answer.
        switches.emplace_back(uid, requestID);
        co_return uid == "usb-mic";
    }
    Awaitable<bool> cancel(Identifier sessionID, Identifier requestID)
    {
        cancels.emplace_back(sessionID, requestID);
        co_return true;
    }
};

class VoiceTypingRecorderTest : public ::testing::Test {
protected:
    // Runs `operation` (a recorder coroutine) on the main loop to its end; rethrows its error.
    template <typename T = void, typename Operation>
    T run(Operation operation)
    {
        // The closure owns a copy of `operation`, so the task does not depend on this parameter.
        // Draining the scheduler comes next because the task makes progress on the main loop, and
        // result() is read after that.
        auto task = platform::Task<T>::spawn(platform::mainExecutor(), [this, operation]() { return operation(*recorder); });
        scheduler.runUntilIdle();
        return task.result();
    }
    void start(bool transcribe = true, bool reportNoSpeech = true, VoiceTypingRecorder::TranscriptionUpdate update = {})
    {
        // Capturing by reference works because run() drains the loop before it returns, while the
        // arguments still exist. `url` is read at the call, so a test can point the next start at
        // another file by assigning it first.
        run([&](VoiceTypingRecorder& r) { return r.start(url, transcribe, false, reportNoSpeech, update); });
    }
    // Runs `body` with the recorder on the main loop (the readers are main-actor members).
    template <typename Body>
    auto onMain(Body body)
    {
        using T = decltype(body(*recorder));
        // The readers return plain values, but run() expects something awaitable, so the body is
        // wrapped in a small coroutine whose result type is deduced from the body.
        return run<T>([body](VoiceTypingRecorder& r) -> Awaitable<T> { co_return body(r); });
    }
    // The most recent session. At least one start must have been answered, since back() on an
    // empty vector is undefined, and the reference may dangle after the next start because the
    // vector can reallocate.
    SessionStart& session() { return fake.starts.back(); }
    CapturedAudioSamples capture(const CapturedAudioSamples& samples)
    {
        // A detached task is used rather than the main executor, so the callback is entered the
        // way a capture thread would enter it. Callback and samples are copied into the closure,
        // and an error thrown by the callback comes out of result().
        auto task = platform::Task<CapturedAudioSamples>::detached(
            [callback = session().onCapturedAudio, samples]() { return callback(samples); });
        scheduler.runUntilIdle();
        return task.result();
    }

    // The declaration order matters. The recorder is built from the fake and the scheduler's
    // clock, and the url from the folder, so those come first; being last, the recorder member is
    // released before the objects its facade closures point into.
    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
    std::filesystem::path url = folder.path() / "audio.caf";
    FakeFacade fake;
    std::shared_ptr<VoiceTypingRecorder> recorder
        = std::make_shared<VoiceTypingRecorder>(fake.facade(), scheduler.clock());
};

} // namespace

// With no session open, the recorder answers by itself and the facade hears nothing.
TEST_F(VoiceTypingRecorderTest, AnIdleRecorderDoesNothingAndReportsNothing)
{
    run([](VoiceTypingRecorder& r) { return r.stop(); });
    run([](VoiceTypingRecorder& r) { return r.stopCapture(); });
    run([](VoiceTypingRecorder& r) { return r.cancel(); });
    // The fake would accept "usb-mic", so a false answer can come from the recorder alone.
    EXPECT_FALSE(run<bool>([](VoiceTypingRecorder& r) { return r.switchInputDevice("usb-mic"); }));
    EXPECT_TRUE(fake.stops.empty() && fake.captureStops.empty() && fake.cancels.empty() && fake.switches.empty());

    EXPECT_TRUE(onMain([](VoiceTypingRecorder& r) { return r.segments().empty(); }));
    EXPECT_FALSE(onMain([](VoiceTypingRecorder& r) { return r.traceSnapshot().has_value(); }));
    // Before a first start the snapshot equals a default-constructed one, with no frames, start
    // time or failure left to interpret.
    EXPECT_EQ(onMain([](VoiceTypingRecorder& r) { return r.snapshot(); }), VoiceTypingRecorder::Snapshot {});
    EXPECT_FALSE(onMain([](VoiceTypingRecorder& r) { return r.consumeNoSpeechDetected(); }));
    EXPECT_EQ(recorder->rate(), 16000);
}

// Follows one session from start to stop and checks that the request identifier ties the calls
// together: it is created by the start, survives a capture stop and an input switch, and is
// cleared by the stop.
TEST_F(VoiceTypingRecorderTest, StartsTheSessionWithItsFixedSettingsAndEndsItByRequestIdentifier)
{
    start(/*transcribe*/ false, /*reportNoSpeech*/ false);
    ASSERT_EQ(fake.starts.size(), 1u);
    const auto& s = session();
    // An assertion rather than an expectation, because the identifier is the basis of the
    // comparisons that follow.
    ASSERT_TRUE(s.requestID && platform::UUID::fromString(*s.requestID)) << s.requestID.value_or("none");
    EXPECT_EQ(s.traceID, s.requestID);
    EXPECT_EQ(recorder->requestID(), s.requestID);
    EXPECT_EQ(s.provider, "parakeet");
    EXPECT_EQ(s.whisperModelName, std::nullopt);
    EXPECT_EQ(s.initialAudioSuppressionMs, 0);
    EXPECT_FALSE(s.transcriptionEnabled);
    EXPECT_EQ(s.startCuePath, VoiceTypingCues::start());
    EXPECT_EQ(s.endCuePath, VoiceTypingCues::stop());
    EXPECT_FALSE(s.muteSystemOutput);
    EXPECT_FALSE(s.onRms);
    EXPECT_FALSE(s.onNoSpeechDetected) << "no-speech reports are off";
    EXPECT_TRUE(s.onTranscription && s.onCapturedAudio && s.onTimedTranscription && s.onFatalAudioFailure);
    // Copied out because the second start below appends to the vector that `s` refers into, after
    // which `s` may dangle.
    const auto requestID = s.requestID;

    run([](VoiceTypingRecorder& r) { return r.stopCapture(); });
    EXPECT_TRUE(run<bool>([](VoiceTypingRecorder& r) { return r.switchInputDevice("usb-mic"); }));
    EXPECT_EQ(recorder->requestID(), requestID) << "the capture stop keeps the session open";
    run([](VoiceTypingRecorder& r) { return r.stop(); });
    using Call = std::pair<Identifier, Identifier>;
    // The session identifier stays empty in these calls; the request identifier alone names the
    // session to the facade.
    EXPECT_EQ(fake.captureStops, (std::vector<Call> { { std::nullopt, requestID } }));
    EXPECT_EQ(fake.switches, (std::vector<std::pair<std::string, Identifier>> { { "usb-mic", requestID } }));
    EXPECT_EQ(fake.stops, (std::vector<Call> { { std::nullopt, requestID } }));
    EXPECT_EQ(recorder->requestID(), std::nullopt);

    start();
    EXPECT_NE(session().requestID, requestID) << "every start has a fresh identifier";
    EXPECT_TRUE(session().transcriptionEnabled);
}

// A start can fail after audio has already arrived. The recorder then has to cancel the request,
// close the file and throw the most specific text it has: the fatal failure if one was reported,
// otherwise the microphone text. In the last case the flag is the string "true", not a boolean,
// and does not count as started.
TEST_F(VoiceTypingRecorderTest, AFailedStartCancelsClosesTheFileAndThrowsTheFailureText)
{
    struct Case {
        const char* name;
        Json answer;
        std::optional<std::string> fatalFailure;
        std::string thrown;
    };
    const Case cases[] = {
        { "microphone never ready", { { "started", false }, { "processingState", "inactive" } }, std::nullopt,
            VoiceTypingRecorder::microphoneNotReady },
        { "fatal failure during the start", { { "started", false } }, "Microphone input stalled.", "Microphone input stalled." },
        { "answer without a started flag", { { "started", "true" } }, std::nullopt, VoiceTypingRecorder::microphoneNotReady },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.startResult = c.answer;
        // Plays a block and, where the case has one, a fatal failure before the start is answered.
        // Holding `c` by reference is fine because start() completes within the same loop round.
        fake.duringStart = [&c](SessionStart& s) -> Awaitable<void> {
            auto samples = recorderBlock(1600, 50.0);
            co_await s.onCapturedAudio(samples);
            if (c.fatalFailure)
                s.onFatalAudioFailure(*c.fatalFailure);
        };
        EXPECT_THROW_CASE(start(), VoiceTypingError, text(), c.thrown);
        const auto requestID = session().requestID;
        ASSERT_FALSE(fake.cancels.empty());
        // Cancels pile up over the cases, so the newest one is compared. The fake stores the
        // session even for a refused start, which is where the expected identifier comes from.
        EXPECT_EQ(fake.cancels.back(), std::make_pair(Identifier {}, requestID));
        EXPECT_EQ(recorder->requestID(), std::nullopt);
        // The block from duringStart counts although the start failed. Getting 1600 in each round
        // also shows that a start resets the count; otherwise the second case would read 3200. The
        // block sent next does carry a time, 50.1, so its refusal is due to the closed file.
        EXPECT_EQ(onMain([](VoiceTypingRecorder& r) { return r.snapshot().frames; }), 1600) << "written frames are kept";
        // The file is closed.
        EXPECT_THROW_CASE(capture(recorderBlock(160, 50.1)), VoiceTypingError, text(),
            "Microphone samples are missing their capture timestamp.");
    }
}

// The file is created before the facade is asked and before the old session is replaced, so a
// failure there leaves the running session, its identifier and its frame count as they were.
TEST_F(VoiceTypingRecorderTest, AFileThatCannotBeCreatedLeavesTheRecorderUnchanged)
{
    start();
    capture(recorderBlock(800, 10.0));
    const auto requestID = recorder->requestID();
    // The parent folder "missing" does not exist, which makes creating the file fail.
    url = folder.path() / "missing" / "audio.caf";
    EXPECT_THROW(start(), platform::AudioFileError);
    EXPECT_EQ(fake.starts.size(), 1u);
    EXPECT_EQ(recorder->requestID(), requestID);
    EXPECT_EQ(onMain([](VoiceTypingRecorder& r) { return r.snapshot().frames; }), 800);
}

// Feeds one session through its callbacks and checks the three places the data ends up: frames in
// the file, segments in the transcript and counters in the trace.
TEST_F(VoiceTypingRecorderTest, CallbacksFeedTheFileTheTranscriptAndTheTrace)
{
    int updates = 0;
    bool updateOnMain = false;
    start(true, true, [&]() -> Awaitable<void> {
        updates += 1;
        updateOnMain = recorder->isIsolated();
        co_return;
    });
    // Set after the start and before the callbacks, so the dates in the trace can be matched to
    // this clock and to the moment of the callbacks.
    scheduler.clock()->setDate(platform::Date::fromTimeIntervalSince1970(2e9));

    auto written = capture(recorderBlock(1600, 100.0));
    EXPECT_EQ(written.sourceStartTime, 100.0);
    EXPECT_EQ(written.frameCount, 1600);
    // The first block ends at 100.0 + 1600 / 16000 = 100.1, so a block at 100.2 leaves a gap of
    // 1600 frames. Filled with silence, the file holds 1600 + 1600 + 1600 = 4800 frames.
    capture(recorderBlock(1600, 100.2)); // 0.1 s of silence first
    EXPECT_THROW_CASE(capture(recorderBlock(160, std::nullopt)), VoiceTypingError, text(),
        "Microphone samples are missing their capture timestamp.");

    session().onTranscription("hello", "hello", std::nullopt, false, 0.9f, 4.0, 20.0, 30.0);
    // The later result replaces the earlier one as a whole: 21.0 takes the place of 20.0, and the
    // two absent values must not fall back to 4.0 and 30.0.
    session().onTranscription("hello world", "hello world", "raw", true, 0.9f, std::nullopt, 21.0, std::nullopt);
    session().onTimedTranscription("hello world", { { "hello ", 100.05, 100.3, 0.9f }, { "world ", 100.35, 100.6, 0.8f } });
    EXPECT_EQ(updates, 0) << "the update runs in its own main-loop task";
    scheduler.runUntilIdle();
    // Two plain results and one timed result lead to a single update.
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(updateOnMain);
    session().onFatalAudioFailure("first");
    session().onFatalAudioFailure("Microphone input stalled.");

    auto snapshot = onMain([](VoiceTypingRecorder& r) { return r.snapshot(); });
    EXPECT_EQ(snapshot.frames, 4800);
    EXPECT_EQ(snapshot.startSeconds, 100.0);
    EXPECT_EQ(snapshot.failure, "Microphone input stalled.") << "the latest failure replaces the earlier one";
    EXPECT_FLOAT_EQ(snapshot.rms, 1.0f);

    auto trace = onMain([](VoiceTypingRecorder& r) { return r.traceSnapshot(); });
    ASSERT_TRUE(trace);
    VoiceTypingTraceSnapshot expected;
    // Two, not three: the block without a timestamp was refused before it was counted. The timed
    // result likewise does not add to the transcription count.
    expected.capturedCallbackCount = 2;
    expected.transcriptionCallbackCount = 2;
    expected.capturedFrames = 4800;
    expected.segmentCount = 2;
    // The second block starts at 100.2 and lasts 0.1 s. The source end follows the capture clock,
    // not the number of frames written.
    expected.lastCapturedSourceEnd = 100.3;
    expected.lastTranscriptSegmentEnd = 100.6;
    expected.lastCaptureAt = platform::Date::fromTimeIntervalSince1970(2e9);
    expected.lastTranscriptionAt = platform::Date::fromTimeIntervalSince1970(2e9);
    expected.asrDurationMs = 21.0;
    expected.resultWasFinal = true;
    EXPECT_EQ(*trace, expected) << "absent durations of the last result stay absent";
}

// A no-speech report behaves as a flag that reading clears. It can be raised again within the
// session, and a stop clears it unread, while segments and trace outlive the stop.
TEST_F(VoiceTypingRecorderTest, NoSpeechReportsSurfaceOnceAndOnlyWhileOpen)
{
    start(true, /*reportNoSpeech*/ true);
    auto consume = [this] { return onMain([](VoiceTypingRecorder& r) { return r.consumeNoSpeechDetected(); }); };
    EXPECT_FALSE(consume());
    session().onNoSpeechDetected();
    EXPECT_TRUE(consume());
    EXPECT_FALSE(consume());
    session().onNoSpeechDetected();
    EXPECT_TRUE(consume());

    session().onTimedTranscription("hello", { { "hello ", 1.0, 1.4, 0.9f } });
    session().onNoSpeechDetected();
    run([](VoiceTypingRecorder& r) { return r.stop(); });
    EXPECT_FALSE(consume()) << "an unconsumed report is dropped by the stop";
    EXPECT_EQ(onMain([](VoiceTypingRecorder& r) { return r.segments(); }),
        (std::vector<TranscriptionSegment> { { "hello ", 1.0, 1.4, 0.9f } }))
        << "the final transcript stays readable";
    EXPECT_TRUE(onMain([](VoiceTypingRecorder& r) { return r.traceSnapshot().has_value(); }));
}

// A stop counts as successful when both flags are present and true. Otherwise the snapshot gets a
// failure: the processing error if it has text, or else the general finalization text, which also
// covers an empty error and an answer that is JSON null.
TEST_F(VoiceTypingRecorderTest, AStopThatIsNotCleanRecordsItsFailure)
{
    struct Case {
        const char* name;
        Json answer;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        { "clean", { { "processingSucceeded", true }, { "audioLifecycleSucceeded", true } }, std::nullopt },
        { "audio lifecycle failed", { { "processingSucceeded", true }, { "audioLifecycleSucceeded", false } },
            VoiceTypingRecorder::finalizationIncomplete },
        { "processing failed with a text",
            { { "processingSucceeded", false }, { "audioLifecycleSucceeded", true }, { "processingError", "Recognition failed." } },
            "Recognition failed." },
        { "flags missing, empty text", { { "processingError", "" } }, VoiceTypingRecorder::finalizationIncomplete },
        { "no dictionary", nullptr, VoiceTypingRecorder::finalizationIncomplete },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // 320 frames at 16 kHz last 0.02 s, so the block tried at 5.02 after the stop would follow
        // without a gap; it is refused because the file is closed.
        capture(recorderBlock(320, 5.0));
        fake.stopResult = c.answer;
        run([](VoiceTypingRecorder& r) { return r.stop(); });
        EXPECT_EQ(onMain([](VoiceTypingRecorder& r) { return r.snapshot().failure; }), c.failure);
        EXPECT_EQ(recorder->requestID(), std::nullopt);
        EXPECT_THROW(capture(recorderBlock(320, 5.02)), VoiceTypingError) << "the file is closed";
        // Still 320: the refused block added nothing, and the frames of the preceding case were
        // not carried over.
        EXPECT_EQ(onMain([](VoiceTypingRecorder& r) { return r.snapshot().frames; }), 320);
    }
    EXPECT_EQ(fake.stops.size(), std::size(cases));
}
