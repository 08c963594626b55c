// One whole narration recording on the platform models: the recorder with the facade's own entry
// points, the real runner and microphone capture on the hardware and input-unit models, the speech
// test engines behind the recognisers, and virtual time.

#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceTypingCues.h"
#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "DictationRunnerTestSupport.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Speech/TransducerTestEngine.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Json;

namespace {

const std::filesystem::path cueFolder = std::filesystem::path(ORVEK_RESOURCES_DIR) / "Sounds";

// The samples of a mono sound file, or none when it cannot be read.
std::optional<std::pair<std::vector<float>, int>> readSound(const std::filesystem::path& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    const auto read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    samples.resize(static_cast<std::size_t>(read * info.channels));
    return std::make_pair(std::move(samples), info.samplerate);
}

// The microphone's signal at 48 kHz, looped by the input model from the unit's first slice: a loud
// carrier that the voice-activity engine scores as speech and the recogniser does not hear, with
// "alpha", "bravo" and "charlie" spoken 100 ms each from 1.5 s on, 300 ms apart.
std::vector<float> narration()
{
    std::vector<float> samples(48000 * 8, 0.9f);
    std::size_t at = 72000;
    for (const char* word : { "alpha", "bravo", "charlie" }) {
        std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(at), 4800, platform::TransducerTestEngine::levelOf(word));
        at += 14400;
    }
    return samples;
}

class NarrationRecordingTest : public DictationRunnerFixture {
protected:
    NarrationRecordingTest()
    {
        writeSpeechModels();
        // The spool folders of the recording land here.
        const char* tmp = std::getenv("TMPDIR");
        savedTemporaryDirectory = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        std::filesystem::create_directories(spoolFolder);
        ::setenv("TMPDIR", spoolFolder.c_str(), 1);

        microphone = model->addDevice({ .uid = "mic-uid",
            .name = "Desk Mic",
            .inputStreams = { { .channels = 1, .terminalType = platform::fourCC("micr") } } });
        model->setDefaultInputDevice(microphone);
        platform::AudioInputUnitModel::DeviceSetup setup;
        setup.signal = platform::AudioInputUnitModel::Signal::samples({ narration() });
        units->configureDevice(microphone, setup);

        DictationAPIEnvironment facade;
        facade.audio = environment();
        facade.outputRecoveryJournalURL = journal;
        facade.microphoneState = [] { return std::string("granted"); };
        facade.inputUnits = units;
        facade.prepareInputRuntime = [](const std::shared_ptr<platform::AudioInputUnitSystem>&) { return true; };
        facade.cuePlayer = cues;
        facade.recognizers = asrCache;
        facade.voiceActivity = vadCache;
        DictationAPI::resetForTesting(facade);
    }
    ~NarrationRecordingTest() override
    {
        DictationAPI::resetForTesting({});
        if (savedTemporaryDirectory)
            ::setenv("TMPDIR", savedTemporaryDirectory->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // The facade's own entry points; the test executable has no application bundle, so the start
    // takes the generated cue sounds in place of the packaged ones, and the stop dictionary is kept.
    VoiceTypingRecorder::Facade facade()
    {
        auto live = VoiceTypingRecorder::Facade::live();
        auto startDictation = live.startDictation;
        live.startDictation = [this, startDictation](VoiceTypingRecorder::SessionStart session) {
            requestedCues = { session.startCuePath, session.endCuePath };
            session.startCuePath = cueFolder / "dictation_start.caf";
            session.endCuePath = cueFolder / "dictation_stop.caf";
            return startDictation(std::move(session));
        };
        auto stopDictation = live.stopDictation;
        live.stopDictation = [this, stopDictation](auto sessionID, auto requestID) -> Awaitable<Json> {
            stopResult = co_await stopDictation(std::move(sessionID), std::move(requestID));
            co_return *stopResult;
        };
        return live;
    }

    // Runs a recorder operation on the main loop, moving virtual time on until it ends.
    template <typename T = void, typename Operation>
    T run(Operation operation)
    {
        auto task = platform::Task<T>::spawn(platform::mainExecutor(), [this, operation]() { return operation(*recorder); });
        for (int step = 0; step < 3000 && !task.isFinished(); ++step)
            scheduler.advance(10ms);
        EXPECT_TRUE(task.isFinished());
        return task.result();
    }
    template <typename Body>
    auto onMain(Body body)
    {
        using T = decltype(body(*recorder));
        return run<T>([body](VoiceTypingRecorder& r) -> Awaitable<T> { co_return body(r); });
    }
    int playCount() const
    {
        int plays = 0;
        for (const auto& made : *players)
            plays += made.player->playCount();
        return plays;
    }
    // Every play of a cue player as (cue file name, volume at the play), players in the order made.
    std::vector<std::pair<std::string, float>> cuePlays() const
    {
        std::vector<std::pair<std::string, float>> plays;
        for (const auto& made : *players) {
            std::string cue = "unknown";
            for (const char* name : { "dictation_start.caf", "dictation_stop.caf" }) {
                if (made.sound == fileBytes(cueFolder / name))
                    cue = name;
            }
            for (float volume : made.player->playVolumes())
                plays.emplace_back(cue, volume);
        }
        return plays;
    }
    static std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    double uptime() const { return std::chrono::duration<double>(clock->now(platform::ClockKind::uptime)).count(); }
    std::vector<std::filesystem::path> spoolFolders() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(spoolFolder))
            found.push_back(entry.path());
        return found;
    }

    // No runner registered, no spool folder, no claimed recogniser or detector.
    void expectNothingLeftBehind()
    {
    auto registry = DictationAPI::emergencyDictationRunnerRegistry();
    EXPECT_EQ(runActorMember<std::shared_ptr<DictationRunner>>(
                  scheduler, registry, [](DictationEmergencyRunnerRegistry& r) { return r.current(); }),
        nullptr);
    EXPECT_TRUE(spoolFolders().empty()) << spoolFolders().front();
    EXPECT_FALSE(claimed(vadCache));
    EXPECT_FALSE(claimed(asrCache));
    }

    std::optional<std::string> savedTemporaryDirectory;
    std::filesystem::path spoolFolder = temp.path() / "tmp";
    std::shared_ptr<platform::AudioInputUnitModel> units = std::make_shared<platform::AudioInputUnitModel>(model, clock);
    AudioObjectID microphone = 0;
    // Every cue player made, in order, with the sound it was made from.
    struct CuePlayer {
        std::vector<std::uint8_t> sound;
        std::shared_ptr<platform::ScriptedAudioPlayer> player;
    };
    std::shared_ptr<std::vector<CuePlayer>> players = std::make_shared<std::vector<CuePlayer>>();
    std::shared_ptr<DictationCuePlaybackService> cues = DictationCuePlaybackService::create({ model,
        [players = players, clock = clock](std::vector<std::uint8_t> sound) -> std::shared_ptr<platform::AudioPlayer> {
            players->push_back({ std::move(sound),
                std::make_shared<platform::ScriptedAudioPlayer>(platform::ScriptedAudioPlayer::Script {}, clock) });
            return players->back().player;
        },
        clock });
    std::pair<std::optional<std::filesystem::path>, std::optional<std::filesystem::path>> requestedCues;
    std::optional<Json> stopResult;
    std::shared_ptr<VoiceTypingRecorder> recorder = std::make_shared<VoiceTypingRecorder>(facade(), clock);
    std::filesystem::path url = temp.path() / "audio.caf";
};

} // namespace

TEST_F(NarrationRecordingTest, AWholeRecordingWritesTheFileTranscribesAndLeavesNothingBehind)
{
    ASSERT_TRUE(readSound(cueFolder / "dictation_start.caf")) << "the build generates the cue sounds";
    const double before = uptime();
    run([this](VoiceTypingRecorder& r) { return r.start(url, true, false, true); });
    EXPECT_EQ(requestedCues.first, VoiceTypingCues::start());
    EXPECT_EQ(requestedCues.second, VoiceTypingCues::stop());
    ASSERT_TRUE(recorder->requestID());
    using Plays = std::vector<std::pair<std::string, float>>;
    const float gain = DictationCuePlaybackService::cueVolume;
    EXPECT_EQ(cuePlays(), (Plays { { "dictation_start.caf", gain } })) << "the start cue";

    // Speak for three seconds, then end the recording as the application does.
    scheduler.advance(3s);
    const double spokenUntil = uptime();
    run([](VoiceTypingRecorder& r) { return r.stopCapture(); });
    const double captureClosed = uptime();
    // The capture stop wakes the output with a silent start of the end cue's player (volume 0,
    // paused at once), then plays the end cue.
    EXPECT_EQ(cuePlays(), (Plays { { "dictation_start.caf", gain }, { "dictation_stop.caf", 0.0f }, { "dictation_stop.caf", gain } }));
    const int playedAtCaptureStop = playCount();
    run([](VoiceTypingRecorder& r) { return r.stop(); });
    EXPECT_EQ(playCount(), playedAtCaptureStop) << "the stop plays no further cue";

    // Stop returned the final text; the recorder is finished and its values stay readable.
    ASSERT_TRUE(stopResult);
    EXPECT_EQ(stopResult->value("text", std::string()), "alpha bravo charlie") << stopResult->dump();
    EXPECT_EQ(stopResult->value("processingSucceeded", false), true) << stopResult->dump();
    EXPECT_EQ(stopResult->value("audioLifecycleSucceeded", false), true) << stopResult->dump();
    EXPECT_FALSE(recorder->requestID());
    const auto snapshot = onMain([](VoiceTypingRecorder& r) { return r.snapshot(); });
    const auto segments = onMain([](VoiceTypingRecorder& r) { return r.segments(); });
    const auto trace = onMain([](VoiceTypingRecorder& r) { return r.traceSnapshot(); });
    EXPECT_FALSE(snapshot.failure) << *snapshot.failure;
    EXPECT_FALSE(onMain([](VoiceTypingRecorder& r) { return r.consumeNoSpeechDetected(); }));
    ASSERT_TRUE(snapshot.startSeconds);
    ASSERT_TRUE(trace);

    // The file: every written frame, one per 1/16000 s of capture time from the first block on the
    // uptime clock. The microphone stays muted, publishing nothing, until the start cue has played
    // to its end (0.2 s on the player model), so the file begins after the cue, where the gate
    // opens from digital silence.
    const auto file = readSound(url);
    ASSERT_TRUE(file);
    const auto& audio = file->first;
    EXPECT_EQ(file->second, 16000);
    EXPECT_EQ(static_cast<std::int64_t>(audio.size()), snapshot.frames);
    EXPECT_EQ(trace->capturedFrames, snapshot.frames);
    EXPECT_GE(*snapshot.startSeconds, before + platform::ScriptedAudioPlayer::Script {}.duration) << "the cue is not recorded";
    EXPECT_LE(*snapshot.startSeconds, captureClosed);
    ASSERT_TRUE(trace->lastCapturedSourceEnd);
    EXPECT_NEAR(*trace->lastCapturedSourceEnd - *snapshot.startSeconds, snapshot.frames / 16000.0, 0.02);
    EXPECT_GE(snapshot.frames / 16000.0, spokenUntil - *snapshot.startSeconds - 0.05);
    EXPECT_LE(snapshot.frames / 16000.0, captureClosed - *snapshot.startSeconds);
    const auto firstSound = std::ranges::find_if(audio, [](float sample) { return sample != 0; });
    EXPECT_GT(firstSound - audio.begin(), 0) << "the gate opens from silence";

    // The transcript: the words in order, within the recording.
    std::string text;
    for (const auto& segment : segments)
        text += segment.text;
    EXPECT_EQ(text, " alpha bravo charlie");
    EXPECT_EQ(trace->segmentCount, static_cast<std::int64_t>(segments.size()));
    EXPECT_GT(trace->transcriptionCallbackCount, 0);
    ASSERT_FALSE(segments.empty());
    for (std::size_t i = 1; i < segments.size(); ++i)
        EXPECT_LE(segments[i - 1].endTime, segments[i].startTime + 1e-6) << i;
    EXPECT_LE(segments.back().endTime, *trace->lastCapturedSourceEnd + 1e-6);

    // Each word's segments lie on the uptime clock where the file holds that word: sample i of the
    // file is at startSeconds + i / 16000.
    std::size_t segment = 0;
    for (const char* word : { "alpha", "bravo", "charlie" }) {
        const float level = platform::TransducerTestEngine::levelOf(word);
        const auto heard = [level](float sample) { return std::abs(sample - level) < 1e-3f; };
        // The word's run, at least 10 ms long (the gate's ramp passes through every level briefly).
        auto first = std::ranges::find_if(audio, heard);
        auto last = std::find_if_not(first, audio.end(), heard);
        while (first != audio.end() && last - first < 160) {
            first = std::find_if(last, audio.end(), heard);
            last = std::find_if_not(first, audio.end(), heard);
        }
        ASSERT_NE(first, audio.end()) << "the file holds " << word;
        const double spokenFrom = *snapshot.startSeconds + static_cast<double>(first - audio.begin()) / 16000;
        const double spokenTo = *snapshot.startSeconds + static_cast<double>(last - audio.begin()) / 16000;
        ASSERT_LT(segment, segments.size()) << word;
        EXPECT_NEAR(segments[segment].startTime, spokenFrom, 0.005) << word;
        std::string heardWord;
        while (segment < segments.size() && heardWord.size() < std::string(word).size() + 1)
            heardWord += segments[segment++].text;
        EXPECT_EQ(heardWord, std::string(" ") + word);
        EXPECT_NEAR(segments[segment - 1].endTime, spokenTo, 0.005) << word;
    }

    expectNothingLeftBehind();
}

TEST_F(NarrationRecordingTest, AMicrophoneThatCannotStartFailsTheStartAndLeavesNothingBehind)
{
    units->injectStatus({ .call = platform::AudioInputUnitModel::Call::start });
    EXPECT_THROW_CASE(run([this](VoiceTypingRecorder& r) { return r.start(url, true, false, true); }), VoiceTypingError,
        text(), "The microphone could not become ready.");

    EXPECT_FALSE(recorder->requestID());
    EXPECT_EQ(playCount(), 0) << "no cue without a microphone";
    const auto snapshot = onMain([](VoiceTypingRecorder& r) { return r.snapshot(); });
    EXPECT_EQ(snapshot.frames, 0);
    EXPECT_FALSE(snapshot.startSeconds);
    EXPECT_TRUE(std::filesystem::exists(url)) << "the empty file stays for the application to discard";
    expectNothingLeftBehind();
}

namespace {

// The longest run of exact zeros in `audio` after its first sound: the recording state fills a
// gap in capture time with exact zeros, and the narration's signal is never silent once the gate
// has opened.
std::size_t longestSilenceAfterFirstSound(const std::vector<float>& audio)
{
    auto at = std::ranges::find_if(audio, [](float sample) { return sample != 0; });
    std::size_t longest = 0;
    std::size_t run = 0;
    for (; at != audio.end(); ++at) {
        run = *at == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

struct StarvedConsumerCase {
    const char* name;
    // How long nothing but the microphone's audio thread runs.
    std::chrono::milliseconds starved;
    // Whether every captured buffer reaches the file.
    bool audioWhole;
};

class NarrationStarvedConsumerTest : public NarrationRecordingTest,
                                     public ::testing::WithParamInterface<StarvedConsumerCase> { };

} // namespace

// A busy machine: for a while no step of the process runs but the audio thread, which goes on
// delivering a buffer every 10 ms. The drain queue, the spool pump and the recognition all wait.
// A wait the handoff absorbs loses nothing, and the recording ends clean; a longer one loses
// buffers, which the file shows as a gap of silence and the stop reports as lost audio.
TEST_P(NarrationStarvedConsumerTest, OnlyAudioMissingFromTheFileFailsTheRecording)
{
    const auto& c = GetParam();
    run([this](VoiceTypingRecorder& r) { return r.start(url, true, false, true); });
    ASSERT_TRUE(recorder->requestID());
    scheduler.advance(1s);

    // The clock moves without the scheduler running anything: only the input model's slices are
    // delivered, each on the audio thread.
    const auto slicesBefore = units->slicesDelivered();
    clock->advance(c.starved);
    ASSERT_GE(units->slicesDelivered() - slicesBefore, static_cast<std::uint64_t>(c.starved / 10ms) - 1)
        << "the microphone went on delivering";

    scheduler.advance(1s);
    const double captureClosedAfter = uptime();
    run([](VoiceTypingRecorder& r) { return r.stopCapture(); });
    run([](VoiceTypingRecorder& r) { return r.stop(); });

    ASSERT_TRUE(stopResult);
    const auto snapshot = onMain([](VoiceTypingRecorder& r) { return r.snapshot(); });
    const auto file = readSound(url);
    ASSERT_TRUE(file);
    ASSERT_TRUE(snapshot.startSeconds);
    // The file runs on the capture clock either way: a gap is filled, so its length alone does not
    // tell whether anything was lost.
    EXPECT_GE(static_cast<double>(file->first.size()) / 16000, captureClosedAfter - *snapshot.startSeconds - 0.05);
    EXPECT_EQ(stopResult->value("audioLifecycleSucceeded", false), true) << stopResult->dump();

    const auto silence = longestSilenceAfterFirstSound(file->first);
    if (c.audioWhole) {
        EXPECT_LT(silence, 320u) << "no buffer is missing from the file";
        EXPECT_EQ(stopResult->value("processingSucceeded", false), true) << stopResult->dump();
        EXPECT_FALSE(stopResult->contains("processingError")) << stopResult->dump();
        EXPECT_FALSE(snapshot.failure) << *snapshot.failure;
    } else {
        EXPECT_GT(silence, 16000u) << "the lost buffers are a gap of more than a second in the file";
        EXPECT_EQ(stopResult->value("processingSucceeded", true), false) << stopResult->dump();
        EXPECT_EQ(stopResult->value("processingError", std::string()),
            "Dictation capture lost audio before transcription completed.")
            << stopResult->dump();
        EXPECT_EQ(snapshot.failure, "Dictation capture lost audio before transcription completed.");
    }
    expectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Starvation, NarrationStarvedConsumerTest,
    ::testing::Values(StarvedConsumerCase { "absorbed", 1500ms, true }, StarvedConsumerCase { "beyondTheHandoff", 5s, false }),
    [](const ::testing::TestParamInfo<StarvedConsumerCase>& info) { return std::string(info.param.name); });
