/*
 * Drives the voice activity service from captured blocks to forwarded chunks, with a test engine
 * that scores a frame by its level. The fixture prepares a service, queues the blocks, and
 * collects the chunks, levels and speech events that a run produces. Because frames start at
 * multiples of 0.256 s, a chunk's start time tells which frame it came from, and most expectations
 * are lists of such frame numbers. The remaining tests cover the states in which a run is refused,
 * model loading, and the fields of the diagnostic events. Everything asynchronous advances when
 * the scheduler is run.
 */
#include "DictationCore/Speech/VADService.h"

#include "DictationCore/Speech/VADRunDiagnostics.h"
#include "DictationCore/Speech/VADServiceError.h"
#include "ActorTestCalls.h"
#include "Platform/Async/Enter.h"
#include "Platform/Log/LogRecorder.h"
#include "Platform/Speech/VoiceActivityTestEngine.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "SupportCore/OrvekDiagnosticLogger.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;

namespace {

// 4096 samples at 16 kHz last 0.256 s.
constexpr double frameSeconds = 4096.0 / 16000;

// A 16 kHz block (already in the recognition format, so it passes the resampler unchanged) of
// constant value `level`: the test engine scores it `level`.
CapturedAudioSamples vadBlock(float level, std::int64_t frames, std::optional<double> start)
{
    CapturedAudioSamples b;
    b.sampleRate = 16000;
    b.channelCount = 1;
    b.frameCount = frames;
    b.planarSamples.assign(static_cast<std::size_t>(frames), level);
    b.normalizedRMS = level;
    // Seconds become nanoseconds. A block without a start time gets instant 0, while its source
    // start time stays empty.
    b.captureInstant = std::chrono::nanoseconds(static_cast<std::int64_t>(start.value_or(0) * 1e9));
    b.sourceStartTime = start;
    return b;
}

// Whole frames: frame i starts at i x 0.256 s.
std::vector<CapturedAudioSamples> frames(const std::vector<float>& levels)
{
    std::vector<CapturedAudioSamples> blocks;
    for (std::size_t i = 0; i < levels.size(); ++i)
        blocks.push_back(vadBlock(levels[i], 4096, static_cast<double>(i) * frameSeconds));
    return blocks;
}

// The index of the frame a chunk starts at.
int frameIndex(const VADAudioChunk& chunk)
{
    // Rounding absorbs floating-point error in the start time. A chunk without a time gives -1 /
    // 0.256, which rounds to -4 and so matches no real frame.
    return static_cast<int>(std::lround(chunk.sourceStartTime.value_or(-1) / frameSeconds));
}

using SampleStream = std::shared_ptr<platform::AsyncStream<CapturedAudioSamples>>;
using Started = std::shared_ptr<std::optional<VADService::FilteredStreams>>;

// Starts a coalescing run over `stream` and keeps its streams in `started`.
Awaitable<void> startRun(std::shared_ptr<VADService> service, SampleStream stream, Started started)
{
    // The stream is moved out of its shared holder, so a holder serves for one start. If the
    // service refuses, the exception leaves before anything is stored and `started` stays empty.
    started->emplace(co_await service->filteredStream(std::move(*stream), 0, true));
}

struct RunOutcome {
    std::vector<VADAudioChunk> chunks;
    std::vector<float> levels;
    int speechEvents = 0;
    // The speech event came after this many chunks had been read (-1: none).
    int speechEventAfterChunks = -1;
};

// Each test gets its own folder, engine and log, but the system log, the models location and the
// diagnostics callback are set globally, so SetUp has to run before a service is prepared.
class VADServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setDefaultSystemLog(log);
        OrvekDiagnosticLogger::forgetRecentLines();
        OrvekApplicationSupport::configureModels(temp.path() / "Models");
        ActionSkillAudioDiagnostics::configure([this](const ActionSkillAudioDiagnosticEvent& event) {
            // The callback and takeDiagnostics() take the same mutex, as both touch the list of
            // event names.
            std::lock_guard lock(mutex);
            diagnostics.push_back(event.event);
        });
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture, so it must be replaced before the fixture
        // is destroyed.
        ActionSkillAudioDiagnostics::configure({});
        platform::setDefaultSystemLog(nullptr);
    }

    void writeModel()
    {
        auto folder = temp.path() / "Models" / VADService::modelFolderName;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / platform::VoiceActivityTestEngine::modelFileName) << "weights";
    }

    std::shared_ptr<VADService> makeService(bool vadEnabled = true)
    {
        auto config = VADServiceConfig::default_();
        config.vadEnabled = vadEnabled;
        return std::make_shared<VADService>(config, engine);
    }

    // The model has to be on disk before prepare(), which otherwise throws. The engine is shared
    // by all services of a test, so its counters run on from one service to the next.
    std::shared_ptr<VADService> preparedService(bool vadEnabled = true)
    {
        writeModel();
        auto service = makeService(vadEnabled);
        orvek::testing::runActorMember<void>(scheduler, service, [](VADService& s) { return s.prepare(); });
        return service;
    }

    // Runs one detection over `blocks` to its end, reading every chunk, and stops the run.
    RunOutcome run(std::shared_ptr<VADService> service, std::vector<CapturedAudioSamples> blocks,
        double suppressionMs = 0, bool coalesce = false)
    {
        // Shared by both reader coroutines: the event reader looks at the number of chunks that
        // the other one has stored so far.
        auto outcome = std::make_shared<RunOutcome>();
        std::optional<platform::AsyncStream<VADEvent>> events;
        // The event stream is taken and its reader spawned before the run starts, so a speech
        // event is noted against the chunks read up to that moment.
        orvek::testing::runOnActor(scheduler, service, [&](VADService& s) { events.emplace(s.takeEventStream()); });
        auto eventReader = Task<void>::spawn(platform::mainExecutor(),
            [outcome, stream = std::make_shared<platform::AsyncStream<VADEvent>>(std::move(*events))]() -> Awaitable<void> {
                while (co_await stream->next()) {
                    ++outcome->speechEvents;
                    outcome->speechEventAfterChunks = static_cast<int>(outcome->chunks.size());
                }
            });

        auto [samples, continuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream();
        for (auto& b : blocks)
            continuation.yield(std::move(b));
        // The input is complete before the run begins. Finishing it is what lets the service reach
        // its end-of-input handling and the chunk loop below come to an end.
        continuation.finish();
        auto stream = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(std::move(samples));
        auto reader = Task<void>::spawn(platform::mainExecutor(),
            [service, stream, outcome, suppressionMs, coalesce]() -> Awaitable<void> {
                auto start = [stream, suppressionMs, coalesce](VADService& s) {
                    return s.filteredStream(std::move(*stream), suppressionMs, coalesce);
                };
                // The call is made on the service's actor, and the returned streams are then read
                // from this coroutine.
                auto streams = co_await platform::enter(service, start);
                while (auto chunk = co_await streams.audioChunks.next())
                    outcome->chunks.push_back(std::move(*chunk));
                co_await platform::enter(service, [](VADService& s) { return s.stopStreaming(); });
                // Levels are left unread until the run has stopped, so what comes out is what the
                // stream still holds, not a value for each frame.
                while (auto level = co_await streams.rms.next())
                    outcome->levels.push_back(*level);
            });
        scheduler.runUntilIdle();
        reader.result();
        // The event stream outlives the run; stop reading it so the reader does not stay parked.
        eventReader.cancel();
        // Cancelling merely requests the end. The scheduler has to run again for the reader to
        // wake up and finish.
        scheduler.runUntilIdle();
        EXPECT_TRUE(eventReader.isFinished());
        return *outcome;
    }

    std::vector<int> frameIndexes(const RunOutcome& outcome)
    {
        std::vector<int> indexes;
        for (const auto& chunk : outcome.chunks)
            indexes.push_back(frameIndex(chunk));
        return indexes;
    }

    std::vector<std::string> takeDiagnostics()
    {
        std::lock_guard lock(mutex);
        // Returns the names and leaves the list empty, so a loop over cases sees the events of its
        // own run.
        return std::exchange(diagnostics, {});
    }

    bool isReady(std::shared_ptr<VADService> service)
    {
        bool ready = false;
        orvek::testing::runOnActor(scheduler, service, [&](VADService& s) { ready = s.isReady(); });
        return ready;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory temp;
    std::shared_ptr<platform::LogRecorder> log = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<platform::VoiceActivityTestEngine> engine = std::make_shared<platform::VoiceActivityTestEngine>();
    std::mutex mutex;
    std::vector<std::string> diagnostics;
};

} // namespace

// Follows one complete utterance and the start of a second through the frame routing. The second
// begins at frame 25 with its own pre-roll, 21-24, yet the run announces speech just once.
TEST_F(VADServiceTest, UtteranceGetsPreRollAndTailFrameByFrame)
{
    auto service = preparedService();
    // Each classification takes 2 ms of monotonic time.
    engine->setDuringFrame([this] { scheduler.clock()->advance(2ms); });
    std::vector<float> levels(27, 0.0f);
    for (int i : { 10, 11, 12, 25, 26 })
        levels[static_cast<std::size_t>(i)] = 0.8f;
    auto outcome = run(service, frames(levels));

    // Pre-roll 6-9, speech 10-12, three quiet frames while the end is pending (13-15), the
    // speech-end frame and two tail frames (16-18); 19 and 20 fall out of the pre-roll of four.
    std::vector<int> expected { 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21, 22, 23, 24, 25, 26 };
    EXPECT_EQ(frameIndexes(outcome), expected);
    for (const auto& chunk : outcome.chunks) {
        int index = frameIndex(chunk);
        bool preRoll = (index >= 6 && index <= 9) || (index >= 21 && index <= 24);
        // The duration is the clock time spent classifying, 2 ms here. Pre-roll frames carry 0
        // although they were classified as well, so the number also shows which route a frame
        // took.
        EXPECT_EQ(chunk.vadDurationMs, preRoll ? 0.0 : 2.0) << "frame " << index;
        EXPECT_EQ(chunk.samples.size(), 4096u);
    }
    EXPECT_EQ(outcome.speechEvents, 1);
    EXPECT_EQ(outcome.speechEventAfterChunks, 0) << "announced before the pre-roll";
    // 27 frames were scored, but nobody read the levels during the run.
    EXPECT_EQ(outcome.levels.size(), 8u) << "the level stream keeps the newest 8";
    EXPECT_EQ(takeDiagnostics(), (std::vector<std::string> { "vad_filtering_complete" }));
    EXPECT_TRUE(isReady(service));
}

// 100 ms are 1600 samples. The first block uses up 1000 of them, and the other 600 come off the
// second, leaving 4096 - 600 = 3496. Its start moves by 600 / 16000 = 0.0375 s, so times stay true
// to the source.
TEST_F(VADServiceTest, InitialSuppressionSpansBlocksAndMovesTheStart)
{
    auto service = preparedService(false);
    std::vector<CapturedAudioSamples> blocks { vadBlock(0.2f, 1000, 5.0), vadBlock(0.2f, 4096, 5.0625), vadBlock(0.2f, 0, 6.0) };
    auto outcome = run(service, blocks, 100);
    ASSERT_EQ(outcome.chunks.size(), 1u) << "the first block is dropped whole, the empty one skipped";
    EXPECT_EQ(outcome.chunks[0].samples.size(), 3496u);
    EXPECT_DOUBLE_EQ(*outcome.chunks[0].sourceStartTime, 5.0625 + 0.0375);
    EXPECT_EQ(outcome.chunks[0].vadDurationMs, 0);
    EXPECT_EQ(outcome.speechEvents, 0);
    EXPECT_TRUE(takeDiagnostics().empty()) << "pass-through reports nothing";
    EXPECT_FALSE(log->entries().empty()) << "the unusable block is logged";
}

// With detection disabled, level plays no part: silent blocks are forwarded like the loud one, no
// speech is announced and the engine is never asked.
TEST_F(VADServiceTest, PassThroughForwardsEveryBlock)
{
    auto service = preparedService(false);
    auto outcome = run(service, frames({ 0.0f, 0.9f, 0.0f }));
    EXPECT_EQ(frameIndexes(outcome), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(outcome.speechEvents, 0);
    EXPECT_EQ(engine->classifiedFrames(), 0);
}

// Covers input that ends 2000 samples into a frame. If no speech is active, the rest is padded and
// classified, and only a high enough score sends it on with the pre-roll. If speech is active, the
// rest is forwarded without being classified.
TEST_F(VADServiceTest, TheLastPartialFrameIsClassifiedOrForwarded)
{
    struct Case {
        const char* name;
        std::vector<float> levels;
        float restLevel;
        std::vector<int> forwarded;
        int speechEvents;
        std::int64_t classifiedFrames; // by the engine, the padded final frame included
        std::vector<std::string> diagnostics;
    };
    // A rest of 2000 samples at 0.9 scores 0.9 x sqrt(2000 / 4096) = 0.63 once padded; at 0.6 it
    // scores 0.42, below the onset.
    const Case cases[] = {
        { "speech begins in the final partial frame", { 0, 0, 0, 0, 0, 0 }, 0.9f, { 2, 3, 4, 5, 6 }, 1, 7,
            { "vad_final_partial_frame", "vad_filtering_complete" } },
        { "quiet final partial frame", { 0, 0, 0, 0, 0, 0 }, 0.6f, {}, 0, 7,
            { "vad_final_partial_frame", "vad_filtering_complete" } },
        { "speech still going at the end", { 0, 0.8f, 0.8f }, 0.0f, { 0, 1, 2, 3 }, 1, 3,
            { "vad_filtering_complete" } },
    };
    for (const auto& c : cases) {
        auto service = preparedService();
        // The engine counts across all cases, so the difference is what belongs to this run.
        auto before = engine->classifiedFrames();
        auto blocks = frames(c.levels);
        blocks.push_back(vadBlock(c.restLevel, 2000, static_cast<double>(c.levels.size()) * frameSeconds));
        auto outcome = run(service, blocks);
        EXPECT_EQ(frameIndexes(outcome), c.forwarded) << c.name;
        EXPECT_EQ(outcome.speechEvents, c.speechEvents) << c.name;
        // Selects the first case, where speech is found in the final partial frame. There the
        // event follows the recovered chunks, whereas speech found in a whole frame is announced
        // ahead of its pre-roll.
        if (c.speechEvents && c.levels[1] == 0) {
            // The last hand-over returns once the reader took the chunk, maybe before it counted it.
            EXPECT_GE(outcome.speechEventAfterChunks, static_cast<int>(c.forwarded.size()) - 1) << c.name << ": after them";
        }
        EXPECT_EQ(engine->classifiedFrames() - before, c.classifiedFrames) << c.name;
        EXPECT_EQ(takeDiagnostics(), c.diagnostics) << c.name;
    }
}

TEST_F(VADServiceTest, DiagnosticFieldsOfARun)
{
    auto silent = vadFilteringCompleteFields(8, 0, false);
    EXPECT_EQ(silent.at("speechDetected"), "false");
    EXPECT_EQ(silent.at("classifiedFrames"), "8");
    EXPECT_EQ(silent.at("forwardedChunks"), "0");
    EXPECT_EQ(vadFilteringCompleteFields(8, 0, true).at("speechDetected"), "true");
    // Forwarded chunks count as proof of speech even when the flag says false.
    EXPECT_EQ(vadFilteringCompleteFields(8, 2, false).at("speechDetected"), "true");

    auto recovered = vadFinalPartialFrameFields(2000, 5, 0.62887f);
    // The probability is written with three decimals, so 0.62887 becomes 0.629. Without a score a
    // fixed word takes its place.
    EXPECT_EQ(recovered.at("speechProbability"), "0.629");
    EXPECT_EQ(recovered.at("recoveredChunks"), "5");
    EXPECT_EQ(recovered.at("unclassifiedSamples"), "2000");
    EXPECT_EQ(vadFinalPartialFrameFields(0, 0, std::nullopt).at("speechProbability"), "not_evaluated");
}

// The partial-frame event is reported even if the rest of 1000 samples turns out quiet. It records
// that the check was made, not that speech was recovered.
TEST_F(VADServiceTest, ContinuousSilenceForwardsNothing)
{
    auto service = preparedService();
    auto blocks = frames(std::vector<float>(8, 0.01f));
    blocks.push_back(vadBlock(0.01f, 1000, 8 * frameSeconds));
    auto outcome = run(service, blocks);
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.speechEvents, 0);
    EXPECT_EQ(takeDiagnostics(), (std::vector<std::string> { "vad_final_partial_frame", "vad_filtering_complete" }));
}

TEST_F(VADServiceTest, AFrameTheDetectorFailsOnIsRoutedByTheState)
{
    auto service = preparedService();
    // Frame 3 would start speech; it fails and goes to the pre-roll, frame 4 starts speech.
    engine->failFrame(engine->classifiedFrames() + 3);
    auto outcome = run(service, frames({ 0, 0, 0, 0.8f, 0.8f }));
    // The failed frame is kept, not lost: 0-3 fill the pre-roll of four, and frame 4 then starts
    // speech.
    EXPECT_EQ(frameIndexes(outcome), (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ(outcome.chunks[3].vadDurationMs, 0);
    bool logged = false;
    for (const auto& entry : log->entries())
        logged |= entry.category == "VADService" && entry.message == "[VADService] VAD processing failed: [omitted]";
    EXPECT_TRUE(logged);
}

// Tries to start a run before preparation, during another run and after teardown. All three must
// throw notReady, and the attempt during a run must leave that run's channel in place.
TEST_F(VADServiceTest, FilteredStreamOutsideReadyChangesNothing)
{
    auto service = makeService();
    // Builds a new stream for each attempt, since starting a run moves the stream away.
    auto refuse = [this, service]() {
        auto [samples, continuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream();
        auto stream = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(std::move(samples));
        auto started = std::make_shared<std::optional<VADService::FilteredStreams>>();
        auto call = [stream, started](VADService& s) { return startRun(s.shared_from_this(), stream, started); };
        EXPECT_THROW_CASE(orvek::testing::runActorMember<void>(scheduler, service, call), VADServiceError, kind(),
            VADServiceError::Kind::notReady);
    };
    refuse(); // before prepare()

    writeModel();
    orvek::testing::runActorMember<void>(scheduler, service, [](VADService& s) { return s.prepare(); });
    // The input stays open, so the service is still in its run when the second start is tried.
    auto [samples, continuation] = platform::AsyncStream<CapturedAudioSamples>::makeStream();
    auto stream = std::make_shared<platform::AsyncStream<CapturedAudioSamples>>(std::move(samples));
    auto started = std::make_shared<std::optional<VADService::FilteredStreams>>();
    auto start = [stream, started](VADService& s) { return startRun(s.shared_from_this(), stream, started); };
    orvek::testing::runActorMember<void>(scheduler, service, start);
    ASSERT_TRUE(*started);
    std::shared_ptr<VoiceChunkChannel> running;
    orvek::testing::runOnActor(scheduler, service, [&](VADService& s) { running = s.outputChannel(); });
    ASSERT_TRUE(running);

    refuse(); // during the run: the running channel stays the service's channel
    std::shared_ptr<VoiceChunkChannel> after;
    orvek::testing::runOnActor(scheduler, service, [&](VADService& s) { after = s.outputChannel(); });
    EXPECT_EQ(after, running);

    // Ends the input before teardown, so the first run is not left waiting for blocks.
    continuation.finish();
    orvek::testing::runActorMember<void>(scheduler, service, [](VADService& s) { return s.teardown(); });
    EXPECT_FALSE(isReady(service));
    refuse(); // after teardown()
    try {
        throw VADServiceError::notReady();
    } catch (const VADServiceError& error) {
        EXPECT_STREQ(error.what(), "VADService is not ready \u2014 call prepare() first");
    }
}

// Takes one service through a missing folder, a folder without the model file and a usable model.
// The two failures have different kinds, and neither stops a later prepare() from succeeding.
TEST_F(VADServiceTest, ModelFolderMustExistAndLoad)
{
    auto service = makeService();
    auto path = (temp.path() / "Models" / VADService::modelFolderName).string();
    auto prepare = [](VADService& s) { return s.prepare(); };
    try {
        orvek::testing::runActorMember<void>(scheduler, service, prepare);
        ADD_FAILURE() << "prepare() without a model folder";
    } catch (const VADServiceError& error) {
        EXPECT_EQ(error.kind(), VADServiceError::Kind::modelUnavailable);
        EXPECT_EQ(std::string(error.what()), "Silero VAD model not found at: " + path);
    }
    EXPECT_FALSE(isReady(service));

    std::filesystem::create_directories(path); // a folder without the model file
    try {
        orvek::testing::runActorMember<void>(scheduler, service, prepare);
        ADD_FAILURE() << "prepare() with an unreadable model";
    } catch (const VADServiceError& error) {
        EXPECT_EQ(error.kind(), VADServiceError::Kind::modelLoadFailed);
        // Checks the start of the message alone, because the text after it comes from the
        // underlying error.
        EXPECT_EQ(std::string(error.what()).rfind("Failed to load Silero VAD: ", 0), 0u) << error.what();
    }
    EXPECT_FALSE(isReady(service));

    writeModel();
    orvek::testing::runActorMember<void>(scheduler, service, prepare);
    EXPECT_TRUE(isReady(service));
    orvek::testing::runActorMember<void>(scheduler, service, prepare); // ready: nothing happens
    // One load for the whole test: neither the failed attempts nor the repeated prepare() raise
    // the count.
    EXPECT_EQ(engine->loads(), 1);
}
