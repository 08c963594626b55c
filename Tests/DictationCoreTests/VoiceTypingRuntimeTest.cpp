/*
 * Checks how the voice typing runtime prepares its services, together with file transcription,
 * input warm-up, a few small facade calls and the cue sounds. The fixture installs test services
 * into the process-wide DictationAPI and keeps pointers to the same objects, so a test can act
 * through the public calls and then look at the caches behind them. Preparation runs in an order
 * the tests rely on: set the models folder, warm the recogniser, then go on to voice activity and
 * the file engine. A failure at the recogniser ends it there. Cache state is read on the owning
 * actor, and the scheduler has to be drained before a task's result is taken.
 */
#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceTypingCues.h"
#include "DictationCore/Facade/VoiceTypingFileTranscriber.h"
#include "DictationCore/Facade/VoiceTypingNoSpeechPolicy.h"
#include "DictationCore/Facade/VoiceTypingRuntime.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Speech/VoiceActivityTestEngine.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/SoundFile.h"
#include "TransducerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace orvek;
using platform::Awaitable;
using platform::Task;

namespace {

// The facade on test services: the transducer and voice-activity test engines with their models
// under the fixture's folder, and a cue player on the hardware model with scripted players.
class VoiceTypingRuntimeTest : public ::testing::Test {
protected:
    // The facade's state is shared by the whole process, so a new environment goes in before each
    // test. The services in it are the fixture's own objects, which lets the tests inspect what
    // the facade loaded.
    void SetUp() override
    {
        DictationCuePlaybackService::Environment cueEnvironment;
        cueEnvironment.hardware = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
        // Holds the clock rather than the fixture, and ignores the sound bytes. Players and
        // hardware model share one clock, so cue playback follows the scheduler's time.
        cueEnvironment.makePlayer = [clock = scheduler.clock()](std::vector<std::uint8_t>) {
            return std::make_shared<platform::ScriptedAudioPlayer>(platform::ScriptedAudioPlayer::Script {}, clock);
        };
        environment.cuePlayer = DictationCuePlaybackService::create(cueEnvironment);
        environment.recognizers = recognizers;
        environment.voiceActivity = voiceActivity;
        environment.fileEngine = fileEngine;
        DictationAPI::resetForTesting(environment);
    }
    // Puts an empty environment in place while the fixture's members still exist, so the facade
    // does not go on using them after the test.
    void TearDown() override { DictationAPI::resetForTesting({}); }

    std::filesystem::path models() const { return speech.temp.path() / "Models"; }
    void writeVoiceActivityModel() const
    {
        auto folder = models() / VADService::modelFolderName;
        // The folder has to exist first, because an output stream does not create missing parents
        // and would fail without an error. The stream is a temporary, so the file is flushed and
        // closed by the end of its statement.
        std::filesystem::create_directories(folder);
        std::ofstream(folder / platform::VoiceActivityTestEngine::modelFileName) << "weights";
    }
    // Runs the preparation to its end on the main executor. A failure is thrown from result(),
    // which is how the tests see the error text.
    void prepare(std::filesystem::path model)
    {
        auto task = Task<void>::spawn(platform::mainExecutor(), [model]() -> Awaitable<void> {
            co_await VoiceTypingRuntime::prepare(model);
        });
        scheduler.runUntilIdle();
        task.result();
    }
    // Reads actor state from the test. The value is dereferenced unconditionally, so this relies
    // on runOnActor having run the body by the time it returns; the optional spares T a default
    // constructor.
    template <typename T, typename Body>
    T onActor(std::shared_ptr<platform::Actor> actor, Body body)
    {
        std::optional<T> value;
        orvek::testing::runOnActor(scheduler, actor, [&](platform::Actor&) { value = body(); });
        return *value;
    }
    bool voiceActivityTouched()
    {
        // A load still in progress counts as well, so a preparation that started the service and
        // then gave up would also be noticed.
        return onActor<bool>(voiceActivity, [&] { return voiceActivity->cachedService() || voiceActivity->hasPendingLoad(); });
    }
    bool fileEngineLoaded()
    {
        return onActor<bool>(fileEngine, [&] { return fileEngine->isLoaded(); });
    }

    // The services below are built from `speech`, so scheduler and speech fixture must stay
    // declared ahead of them.
    platform::TestScheduler scheduler;
    orvek::testing::TransducerFixture speech;
    // The factory ignores the requested names and builds on the fixture's engine and model cache.
    // The file engine gets the same two objects, which is what makes a shared model load visible
    // in the engine's load count.
    std::shared_ptr<DictationASRServiceCache> recognizers = std::make_shared<DictationASRServiceCache>(
        [engine = speech.engine, cache = speech.modelCache](const std::string&, const std::optional<std::string>&) {
            return std::make_shared<ParakeetService>(ParakeetServiceConfig::default_(), engine, cache);
        });
    std::shared_ptr<DictationVADServiceCache> voiceActivity = std::make_shared<DictationVADServiceCache>([] {
        return std::make_shared<VADService>(VADServiceConfig::default_(), std::make_shared<platform::VoiceActivityTestEngine>());
    });
    std::shared_ptr<ParakeetFileEngine> fileEngine = std::make_shared<ParakeetFileEngine>(speech.engine, speech.modelCache);
    DictationAPIEnvironment environment;
};

// Preparation reports this one text for a claimed recogniser, for missing model files and for a
// launch that could not write them.
const char* const couldNotLoad = "The local speech models could not load. Check the model files and try again.";

} // namespace

TEST_F(VoiceTypingRuntimeTest, PrepareLoadsEveryServiceWithoutTheCueFiles)
{
    // A precondition of the test: if the cue files existed, a successful preparation would say
    // nothing about doing without them.
    ASSERT_FALSE(std::filesystem::exists(VoiceTypingCues::start())) << "the test executable has no cue sounds";
    speech.writeModel();
    writeVoiceActivityModel();
    // A different folder is configured first, so the check after the preparation proves that
    // prepare() itself set the path.
    OrvekApplicationSupport::configureModels(speech.temp.path() / "elsewhere");

    prepare(models());

    EXPECT_EQ(OrvekApplicationSupport::modelsURL(), models());
    EXPECT_TRUE(onActor<bool>(recognizers, [&] { return recognizers->cachedService() != nullptr; }));
    EXPECT_TRUE(onActor<bool>(voiceActivity, [&] { return voiceActivity->cachedService() != nullptr; }));
    EXPECT_TRUE(fileEngineLoaded());
    // One load although two recognisers are ready, because both go through the same model cache.
    EXPECT_EQ(speech.engine->loads(), 1) << "both recognisers share one model load";
}

// The model files are all present here, so the lease is the one thing that stands in the way. The
// failed preparation must leave that lease claimed and must not move on to the voice-activity
// service.
TEST_F(VoiceTypingRuntimeTest, PrepareWhileARecordingHoldsTheRecogniserCannotLoad)
{
    speech.writeModel();
    writeVoiceActivityModel();
    OrvekApplicationSupport::configureModels(models());
    // Kept in a local so that the lease exists for the whole test.
    auto lease = orvek::testing::runActorMember<std::optional<DictationASRServiceLease>>(
        scheduler, recognizers, [](DictationASRServiceCache& c) { return c.acquire("parakeet", std::nullopt); });
    ASSERT_TRUE(lease);

    EXPECT_THROW_CASE(prepare(models()), VoiceTypingError, text(), couldNotLoad);
    EXPECT_TRUE(onActor<bool>(recognizers, [&] { return recognizers->isLeaseClaimed(); }));
    EXPECT_FALSE(voiceActivityTouched());
}

TEST_F(VoiceTypingRuntimeTest, AFailedRecogniserWarmUpStopsBeforeTheOtherServices)
{
    // The voice-activity model is present on purpose: if that service stays untouched, it is
    // because the preparation stopped early and not because its file was missing.
    writeVoiceActivityModel(); // no transducer model

    EXPECT_THROW_CASE(prepare(models()), VoiceTypingError, text(), couldNotLoad);
    EXPECT_EQ(OrvekApplicationSupport::modelsURL(), models()) << "the models folder is set before the warm-up";
    EXPECT_FALSE(voiceActivityTouched());
    EXPECT_FALSE(fileEngineLoaded());
}

// The launch writes the models off the main thread and loads them; the application's preparation
// that a first recording waits for, whether it comes after the launch preparation or while it
// still runs, then writes and loads nothing again.
TEST_F(VoiceTypingRuntimeTest, TheLaunchWritesAndLoadsTheModelsOffTheMainThreadAndTheFirstPrepareFindsThemReady)
{
    // Covers both orders in which the application's preparation can meet the launch. Each round
    // builds new services so that the load and write counts start from zero.
    for (const bool prepareWhileLaunching : { false, true }) {
        SCOPED_TRACE(prepareWhileLaunching ? "prepared while the launch runs" : "prepared after the launch");
        // Services of their own, with nothing loaded and nothing written.
        orvek::testing::TransducerFixture local;
        const auto folder = local.temp.path() / "Models";
        auto recogniserCache = std::make_shared<DictationASRServiceCache>(
            [engine = local.engine, cache = local.modelCache](const std::string&, const std::optional<std::string>&) {
                return std::make_shared<ParakeetService>(ParakeetServiceConfig::default_(), engine, cache);
            });
        auto detectorCache = std::make_shared<DictationVADServiceCache>([] {
            return std::make_shared<VADService>(VADServiceConfig::default_(), std::make_shared<platform::VoiceActivityTestEngine>());
        });
        auto wholeFile = std::make_shared<ParakeetFileEngine>(local.engine, local.modelCache);
        // Copied from the fixture's environment, so the scripted cue player stays while the three
        // speech services are replaced.
        auto custom = environment;
        custom.recognizers = recogniserCache;
        custom.voiceActivity = detectorCache;
        custom.fileEngine = wholeFile;
        DictationAPI::resetForTesting(custom);

        struct Writes {
            int count = 0;
            int onMainThread = 0;
        };
        // Shared with the write callback, which runs on another thread. The counts are read here
        // once the launch has finished, so plain integers are enough.
        auto writes = std::make_shared<Writes>();
        // `local` is captured by reference and must therefore outlive the launch; in both rounds
        // the launch is expected to have finished before the end of the loop body.
        auto launch = VoiceTypingRuntime::prepareAtLaunch(folder, [&local, folder, writes] {
            ++writes->count;
            // Asked inside the callback, since the answer depends on the thread that is running at
            // that moment.
            writes->onMainThread += platform::MainLoop::shared().isCurrent() ? 1 : 0;
            local.writeModel();
            std::filesystem::create_directories(folder / VADService::modelFolderName);
            std::ofstream(folder / VADService::modelFolderName / platform::VoiceActivityTestEngine::modelFileName) << "weights";
        });
        // In the other round the scheduler has not been drained since the launch began, so
        // prepare() below meets a launch that is still outstanding.
        if (!prepareWhileLaunching) {
            scheduler.runUntilIdle();
            ASSERT_TRUE(launch.isFinished());
            // Called for its side effect: it throws if the launch failed.
            launch.result();
            EXPECT_EQ(writes->count, 1);
            EXPECT_EQ(local.engine->loads(), 1) << "the launch loads the recognisers";
            EXPECT_TRUE(onActor<bool>(recogniserCache, [&] { return recogniserCache->cachedService() != nullptr; }));
            EXPECT_TRUE(onActor<bool>(detectorCache, [&] { return detectorCache->cachedService() != nullptr; }));
            EXPECT_TRUE(onActor<bool>(wholeFile, [&] { return wholeFile->isLoaded(); }));
        }

        // In both rounds this must end with one write and one load in total. In the second round,
        // draining the loop for the preparation also has to bring the launch to its end.
        prepare(folder);

        EXPECT_TRUE(launch.isFinished());
        EXPECT_EQ(writes->count, 1) << "the models are written once, by the launch";
        EXPECT_EQ(writes->onMainThread, 0) << "the models are written off the main thread";
        EXPECT_EQ(local.engine->loads(), 1) << "the first preparation loads nothing again";
        EXPECT_TRUE(onActor<bool>(recogniserCache, [&] { return recogniserCache->cachedService() != nullptr; }));
        EXPECT_TRUE(onActor<bool>(detectorCache, [&] { return detectorCache->cachedService() != nullptr; }));
        // The fixture's environment goes back in before the local services are destroyed at the
        // end of the round.
        DictationAPI::resetForTesting(environment);
    }
}

// Models the launch could not write: the failure is logged, and the application's preparation
// reports what it cannot load.
TEST_F(VoiceTypingRuntimeTest, ALaunchThatCannotWriteTheModelsLeavesThePreparationToReportThem)
{
    // The callback throws before it writes anything, so the models folder stays without files. The
    // launch task surfaces the runtime's own error type and text, not the filesystem error.
    auto launch = VoiceTypingRuntime::prepareAtLaunch(
        models(), [] { throw std::filesystem::filesystem_error("cannot write", std::make_error_code(std::errc::read_only_file_system)); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(launch.isFinished());
    EXPECT_THROW_CASE(launch.result(), VoiceTypingError, text(), couldNotLoad);

    // The failed launch does not block a later attempt; the preparation runs, finds no model and
    // reports that in its own right.
    EXPECT_THROW_CASE(prepare(models()), VoiceTypingError, text(), couldNotLoad);
    EXPECT_FALSE(voiceActivityTouched());
}

TEST_F(VoiceTypingRuntimeTest, FileTranscriptionShiftsWordsByTheOffset)
{
    speech.writeModel();
    // 0.5 s of silence, then each word for 0.5 s followed by 0.5 s of silence.
    std::vector<float> samples(8000, 0.0f);
    // The words land at 0.5 to 1.0 s and 1.5 to 2.0 s, each followed by half a second of silence,
    // which gives 2.5 s in total.
    for (const char* word : { "november", "oscar" }) {
        auto spoken = platform::TransducerTestEngine::renderWord(word, 8000);
        samples.insert(samples.end(), spoken.begin(), spoken.end());
        samples.resize(samples.size() + 8000, 0.0f);
    }
    auto file = speech.temp.path() / "audio.caf";
    // Written as 16 kHz mono float, the form the samples are already in, so sample positions in
    // the file match the layout above.
    orvek::testing::writeSoundFile(file, samples, 16000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);

    auto transcribe = [&](double duration) {
        auto task = Task<std::vector<TranscriptionSegment>>::spawn(platform::mainExecutor(),
            [file, duration]() -> Awaitable<std::vector<TranscriptionSegment>> {
                // 12.5 is the offset added to the word times: 0.5 becomes 13.0 and 1.5 becomes
                // 14.0.
                co_return co_await VoiceTypingFileTranscriber::transcribe(file, duration, 12.5);
            });
        scheduler.runUntilIdle();
        return task.result();
    };
    auto words = transcribe(10);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_NEAR(words[0].startTime, 13.0, 0.01);
    EXPECT_NEAR(words[1].startTime, 14.0, 0.01);
    // The limit is 12.5 + 1.4 = 13.9. The word at 13.0 starts before it and stays; the one at 14.0
    // does not.
    ASSERT_EQ(transcribe(1.4).size(), 1u) << "a word starting after offset + duration is dropped";
}

// The warm-up depends on the permission word being exactly "granted"; an undecided or unrecognised
// state leads to no warm-up.
TEST_F(VoiceTypingRuntimeTest, InputWarmUpOnlyWithTheGrantedPermission)
{
    struct Case {
        const char* word;
        int warmUps;
    };
    const Case cases[] = { { "granted", 1 }, { "not-determined", 0 }, { "denied", 0 }, { "restricted", 0 }, { "unknown", 0 } };
    for (const auto& c : cases) {
        // A new counter for each case. It is shared because the closure sits in the facade's
        // environment and can outlast this loop round.
        auto warmUps = std::make_shared<int>(0);
        auto custom = environment;
        custom.microphoneState = [word = std::string(c.word)] { return word; };
        custom.prepareInputRuntime = [warmUps](const std::shared_ptr<platform::AudioInputUnitSystem>&) {
            ++*warmUps;
            return true;
        };
        DictationAPI::resetForTesting(custom);
        DictationAPI::prewarmAuthorizedDictationInput();
        EXPECT_EQ(*warmUps, 0) << "the warm-up runs in a task of its own";
        scheduler.runUntilIdle();
        EXPECT_EQ(*warmUps, c.warmUps) << c.word;
    }
}

TEST_F(VoiceTypingRuntimeTest, SmallFacadeServices)
{
    // Checked at compile time: the policy returns the opposite of its argument.
    static_assert(VoiceTypingNoSpeechPolicy::reportsNativeWarning(false));
    static_assert(!VoiceTypingNoSpeechPolicy::reportsNativeWarning(true));

    // The provider would yield a null lease, but it is not called here; the test looks at whether
    // one is installed. Configuring an empty function removes it, which also keeps it from
    // reaching later tests.
    DictationAPI::configureSharedWhisperContextProvider(
        [](std::optional<std::string>) -> Awaitable<std::shared_ptr<SharedWhisperContextLease>> { co_return nullptr; });
    EXPECT_TRUE(sharedWhisperContextProvider());
    DictationAPI::configureSharedWhisperContextProvider({});
    EXPECT_FALSE(sharedWhisperContextProvider());

    // Unloading while nothing is loaded succeeds; while a recording holds the recogniser it does not.
    auto unload = [&] {
        auto task = Task<bool>::spawn(platform::mainExecutor(), []() -> Awaitable<bool> {
            co_return co_await DictationAPI::unloadDictationASRIfIdle();
        });
        scheduler.runUntilIdle();
        return task.result();
    };
    EXPECT_TRUE(unload());
    speech.writeModel();
    // Held to the end of the test, so the second unload meets a claimed recogniser and has to
    // answer false.
    auto lease = orvek::testing::runActorMember<std::optional<DictationASRServiceLease>>(
        scheduler, recognizers, [](DictationASRServiceCache& c) { return c.acquire("parakeet", std::nullopt); });
    EXPECT_FALSE(unload());
}

// The sounds folder is looked for under "Resources" when the bundle has that folder, and directly
// under the bundle otherwise. "Sounds" itself is not created in either case, so the path is
// computed without checking that it exists.
TEST(VoiceTypingCuesTest, SoundsFolderOfTheResourcesOrOfTheBundleFolder)
{
    orvek::testing::TemporaryDirectory folder;
    auto withResources = folder.path() / "app";
    std::filesystem::create_directories(withResources / "Resources");
    auto bare = folder.path() / "bare";
    std::filesystem::create_directories(bare);
    EXPECT_EQ(VoiceTypingCues::directory(platform::Bundle(withResources, {})), withResources / "Resources" / "Sounds");
    EXPECT_EQ(VoiceTypingCues::directory(platform::Bundle(bare, {})), bare / "Sounds");

    EXPECT_EQ(VoiceTypingCues::start(), VoiceTypingCues::directory() / "dictation_start.caf");
    EXPECT_EQ(VoiceTypingCues::stop(), VoiceTypingCues::directory() / "dictation_stop.caf");
}

TEST(VoiceTypingCuesTest, TheBuildGeneratesTwoShortTonesNearMinusThreeDecibels)
{
    for (const char* name : { "dictation_start.caf", "dictation_stop.caf" }) {
        SCOPED_TRACE(name);
        // Opens the sounds in the build's resource folder, since the test executable's own bundle
        // has none.
        auto file = platform::AudioFile::openForReading(std::filesystem::path(ORVEK_RESOURCES_DIR) / "Sounds" / name);
        EXPECT_EQ(file->processingFormat().channelCount(), 1u);
        auto seconds = static_cast<double>(file->length()) / file->processingFormat().sampleRate();
        EXPECT_NEAR(seconds, 0.12, 0.01);
        // Sized for the whole file, so a single read is enough.
        auto buffer = platform::AudioPCMBuffer::create(file->processingFormat(), static_cast<std::uint32_t>(file->length()));
        file->read(*buffer);
        float peak = 0;
        for (std::uint32_t i = 0; i < buffer->frameLength(); ++i)
            peak = std::max(peak, std::abs(buffer->floatChannelData()[0][i]));
        // -3 dB corresponds to a peak of about 0.708, and the tolerance allows roughly 0.668 to
        // 0.750. A silent file would give minus infinity and fail.
        EXPECT_NEAR(20 * std::log10(peak), -3.0, 0.5);
    }
}
