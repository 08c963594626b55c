/*
 * Runs the speech engines for real on one synthesised sentence whose speech bounds are known, so
 * that words and their times can be checked against them. The suite setup installs the models in a
 * temporary folder, speaks the sentence and loads one transducer manager, which the tests share
 * through static pointers. Work runs as coroutines on a TestScheduler: a test spawns a task,
 * drains the scheduler until it is idle and then takes the result, which rethrows whatever the
 * task threw. The tests go from raw samples through a single file to a long recording decoded on
 * one core and on several.
 */
#include "DictationCoreTests/ActorTestCalls.h"
#include "ASRShared/SharedParakeetModelCache.h"
#include "DictationCore/Speech/ParakeetFileEngine.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/SpeechModelInstallation.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Speech/WebRtcVoiceActivityEngine.h"
#include "SpokenSentence.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/HeapUsage.h"
#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <cmath>
#include <sched.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

using namespace orvek;
using platform::Awaitable;
using platform::Task;

namespace {

const std::string sentence = "Hello world, this is a test of speech recognition.";
// These must be lower case, because hasContentWord() lowers only the heard text. One hit is
// enough, so a misheard word elsewhere does not fail a test.
const std::set<std::string> contentWords { "hello", "world", "test", "speech", "recognition" };

// Speaking the sentence and loading the models happens once for the suite, hence static members
// instead of per-test ones. They are plain pointers so that they are created and destroyed at
// fixed points and not during static destruction.
class OnDeviceSpeechTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        temp = new orvek::testing::TemporaryDirectory();
        auto installation = installSpeechModels(temp->path() / "Models");
        ASSERT_EQ(installation.written.size(), 2u);
        spoken = new orvek::testing::SpokenSentence(orvek::testing::speak(sentence, temp->path()));
        platform::TestScheduler scheduler;
        auto engine = std::make_shared<platform::PocketSphinxTransducerEngine>();
        manager = new std::shared_ptr<platform::TransducerManager>(engine->makeManager());
        // Only the engine is captured; temp and manager are static. Initialisation needs the
        // loaded models, so the two awaits must stay in this order.
        auto task = Task<void>::spawn(platform::mainExecutor(), [engine]() -> Awaitable<void> {
            auto models = co_await engine->loadModels(temp->path() / "Models" / ParakeetService::modelFolderName,
                platform::TransducerModelVersion::v3);
            co_await (*manager)->initialize(models);
        });
        scheduler.runUntilIdle();
        // Without this call a failed load would go unnoticed here, because the exception stays in
        // the task until its result is taken.
        task.result();
    }
    static void TearDownTestSuite()
    {
        // The manager goes first and the folder holding its models last.
        delete manager;
        delete spoken;
        delete temp;
    }

    // Runs one pass over 16 kHz mono samples on a scheduler of its own. The manager is shared, so
    // whatever it keeps between passes is carried into the next call and the next test.
    static platform::TransducerResult transcribe(std::vector<float> samples)
    {
        platform::TestScheduler scheduler;
        auto task = Task<platform::TransducerResult>::spawn(platform::mainExecutor(),
            [samples = std::move(samples)]() -> Awaitable<platform::TransducerResult> {
                co_return co_await (*manager)->transcribe(samples, platform::TransducerAudioSource::microphone);
            });
        scheduler.runUntilIdle();
        return task.result();
    }

    static inline orvek::testing::TemporaryDirectory* temp = nullptr;
    static inline orvek::testing::SpokenSentence* spoken = nullptr;
    static inline std::shared_ptr<platform::TransducerManager>* manager = nullptr;
};

// Looks for substrings, not whole words: "tests" or "worldwide" would count as well.
bool hasContentWord(const std::string& text)
{
    std::string lower = text;
    // std::tolower is undefined for negative values other than EOF, so bytes outside ASCII have to
    // pass through unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(contentWords.begin(), contentWords.end(), [&](const auto& word) { return lower.find(word) != std::string::npos; });
}

} // namespace

TEST_F(OnDeviceSpeechTest, ASpokenSentenceGivesItsWordsInsideTheSpeech)
{
    auto result = transcribe(spoken->samples);
    EXPECT_TRUE(hasContentWord(result.text)) << "heard: " << result.text;
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_FALSE(result.tokenTimings->empty());
    for (const auto& token : *result.tokenTimings) {
        // Each token carries its own leading space, so joining the tokens gives readable text
        // without a separator.
        EXPECT_EQ(token.token.front(), ' ');
        // The sentence is padded with one second of silence, so speechStart is 1.0 and a token may
        // start no earlier than 0.7 s. The 0.3 s allow for the decoder placing word edges a little
        // outside the audio.
        EXPECT_GE(token.startTime, spoken->speechStart - 0.3) << token.token;
        EXPECT_LE(token.endTime, spoken->speechEnd + 0.3) << token.token;
        EXPECT_LT(token.startTime, token.endTime);
    }
    EXPECT_GE(result.confidence, 0.0f);
    EXPECT_LE(result.confidence, 1.0f);

    // A second pass on the same manager must not be influenced by what the first one left behind.
    EXPECT_EQ(transcribe(spoken->samples).text, result.text) << "the same audio gives the same text";
}

TEST_F(OnDeviceSpeechTest, ALongPassKeepsLittleMemoryAfterwards)
{
    // Half a minute of narration read in one pass, as a recording's audio is after it stops. The
    // decoder keeps its tables for the next pass, so what it holds afterwards stays with the
    // process while the models are loaded.
    std::vector<float> narration;
    // Whole copies are appended until there are at least 480,000 samples, so the narration can run
    // over 30 s by less than one copy.
    while (narration.size() < 30 * 16000) {
        narration.insert(narration.end(), spoken->samples.begin(), spoken->samples.end());
    }
    (void)transcribe(spoken->samples); // what one short pass sets up in any case
    const auto before = orvek::testing::heldHeapBytes();
    const auto result = transcribe(narration);
    // The result is still alive here, so its text and timings count towards the held bytes too.
    const auto after = orvek::testing::heldHeapBytes();
    EXPECT_TRUE(hasContentWord(result.text)) << "heard: " << result.text;
    // The limit is added to the first reading instead of subtracting the two, so a heap that has
    // shrunk passes as well.
    EXPECT_LT(after, before + 4 * 1024 * 1024) << "held " << (after - before) / 1024 << " KiB more after the pass";
}

TEST_F(OnDeviceSpeechTest, SilenceGivesNoWords)
{
    auto result = transcribe(std::vector<float>(3 * 16000, 0.0f));
    EXPECT_TRUE(result.text.empty()) << result.text;
    // Both forms of "no tokens" are accepted: no list at all, or an empty one.
    EXPECT_TRUE(!result.tokenTimings || result.tokenTimings->empty());
}

TEST_F(OnDeviceSpeechTest, AMissingDataPathNamesItself)
{
    const auto folder = temp->path() / "broken";
    std::filesystem::create_directories(folder);
    // Only the dictionary path is wrong. The other two point at the installed model, so the error
    // can be expected to name the dictionary.
    platform::SpeechEngineDescription description { "pocketsphinx",
        { { "acousticModel", "/usr/share/pocketsphinx/model/en-us/en-us" }, { "dictionary", "/nowhere/words.dict" },
            { "languageModel", "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin" } } };
    std::ofstream(folder / platform::engineDescriptionFileName) << platform::writeEngineDescription(description);
    platform::TestScheduler scheduler;
    auto engine = std::make_shared<platform::PocketSphinxTransducerEngine>();
    auto task = Task<std::shared_ptr<const platform::TransducerModelSet>>::spawn(platform::mainExecutor(),
        [engine, folder]() { return engine->loadModels(folder, platform::TransducerModelVersion::v3); });
    scheduler.runUntilIdle();
    try {
        task.result();
        ADD_FAILURE() << "loaded without its dictionary";
    } catch (const platform::TransducerEngineError& error) {
        EXPECT_EQ(error.kind(), platform::TransducerEngineError::Kind::modelLoadFailed);
        EXPECT_NE(std::string(error.what()).find("/nowhere/words.dict"), std::string::npos) << error.what();
    }

    // The detector's folder is checked the same way.
    const auto vadFolder = temp->path() / "broken-vad";
    std::filesystem::create_directories(vadFolder);
    // This description names a different engine and gives no data paths, so the voice detector has
    // to refuse the folder. It loads synchronously, hence no task.
    std::ofstream(vadFolder / platform::engineDescriptionFileName) << R"({"engine":"pocketsphinx"})";
    platform::WebRtcVoiceActivityEngine detector;
    EXPECT_THROW(static_cast<void>(detector.loadModel(vadFolder, platform::MLComputeUnits::cpuOnly)), platform::VoiceActivityModelLoadError);
}

TEST_F(OnDeviceSpeechTest, TheVoiceDetectorTellsSilenceFromSpeech)
{
    platform::TestScheduler scheduler;
    platform::WebRtcVoiceActivityEngine engine;
    auto model = engine.loadModel(temp->path() / "Models" / VADService::modelFolderName, platform::MLComputeUnits::cpuOnly);
    const auto& samples = spoken->samples;
    // At 16 kHz a frame lasts 4096 / 16000 = 0.256 s.
    constexpr std::size_t frame = 4096;
    auto probabilities = std::make_shared<std::vector<float>>();
    auto task = Task<void>::spawn(platform::mainExecutor(), [model, samples, probabilities]() -> Awaitable<void> {
        // Each call returns the state that the next one needs, so the frames must be fed in order
        // and one at a time. A last piece shorter than a frame is left out.
        auto state = model->makeState();
        for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
            std::vector<float> window(samples.begin() + static_cast<std::ptrdiff_t>(start),
                samples.begin() + static_cast<std::ptrdiff_t>(start + frame));
            auto output = co_await model->probability(window, state);
            state = output.state;
            probabilities->push_back(output.probability);
        }
    });
    scheduler.runUntilIdle();
    task.result();

    std::size_t silent = 0;
    std::size_t speech = 0;
    std::size_t speechAbove = 0;
    for (std::size_t index = 0; index < probabilities->size(); ++index) {
        const double start = static_cast<double>(index * frame) / 16000;
        const double end = static_cast<double>((index + 1) * frame) / 16000;
        // Frames that straddle an edge of the speech belong to neither group. Frame 3, for
        // example, covers 0.768 s to 1.024 s while speech starts at 1.0 s, so nothing is expected
        // of it.
        if (end <= spoken->speechStart || start >= spoken->speechEnd) {
            EXPECT_LT((*probabilities)[index], 0.5f) << "silent frame " << index;
            ++silent;
        } else if (start >= spoken->speechStart && end <= spoken->speechEnd) {
            ++speech;
            speechAbove += (*probabilities)[index] > 0.5f ? 1 : 0;
        }
    }
    // Frames 0 to 2 end by 0.768 s and are the silent ones before the speech; the other three have
    // to come from the silence after it.
    EXPECT_GE(silent, 6u);
    // Keeps the majority check below from passing or failing on a handful of frames.
    ASSERT_GT(speech, 4u);
    // More than half is enough, since speech has short pauses between words. With 5 speech frames,
    // 3 above the threshold pass (6 > 5) and 2 do not (4 < 5).
    EXPECT_GT(speechAbove * 2, speech) << speechAbove << " of " << speech << " speech frames";
}

TEST_F(OnDeviceSpeechTest, WholeFileTranscriptionOfANarrationFile)
{
    // The narration file: 16 kHz mono 32-bit float CAF.
    const auto file = temp->path() / "narration.caf";
    orvek::testing::writeSoundFile(file, spoken->samples, 16000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    // The file engine is not handed a model folder, so the models root is set before the engine is
    // built.
    OrvekApplicationSupport::configureModels(temp->path() / "Models");

    platform::TestScheduler scheduler;
    auto transducer = std::make_shared<platform::PocketSphinxTransducerEngine>();
    auto cache = std::make_shared<SharedParakeetModelCache>(
        [transducer](std::filesystem::path folder, platform::TransducerModelVersion version) { return transducer->loadModels(folder, version); });
    auto engine = std::make_shared<ParakeetFileEngine>(transducer, cache);
    const double duration = static_cast<double>(spoken->samples.size()) / 16000;
    // The last argument, 10, is where the file starts on the caller's time line. The word times
    // must come back shifted by it, so the first word may start no earlier than 10 + 1.0 - 0.3 =
    // 10.7 s.
    auto words = orvek::testing::runActorMember<std::vector<TranscriptionSegment>>(scheduler, engine,
        [file, duration](ParakeetFileEngine& e) { return e.transcribe(file, duration, 10); });
    ASSERT_FALSE(words.empty());
    std::string text;
    for (const auto& word : words) {
        text += word.text;
        EXPECT_GE(word.startTime, 10 + spoken->speechStart - 0.3) << word.text;
        EXPECT_LE(word.endTime, 10 + spoken->speechEnd + 0.3) << word.text;
    }
    EXPECT_TRUE(hasContentWord(text)) << "heard: " << text;
}

TEST_F(OnDeviceSpeechTest, AWholeRecordingGivesTheSameWordsInTimeOrderOnOneCoreAndOnSeveral)
{
    // The sentence three times with pauses: three utterances, decoded on one decoder when the
    // process may use one core, else on up to three at once.
    std::vector<float> recording;
    // Each copy begins and ends with a second of silence, which leaves two seconds between the
    // sentences for the recording to be split at.
    for (int time = 0; time < 3; ++time)
        recording.insert(recording.end(), spoken->samples.begin(), spoken->samples.end());
    const auto file = temp->path() / "recording.caf";
    orvek::testing::writeSoundFile(file, recording, 16000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    auto transcribeFile = [&file] {
        platform::TestScheduler scheduler;
        auto task = Task<platform::TransducerResult>::spawn(platform::mainExecutor(), [&file]() -> Awaitable<platform::TransducerResult> {
            co_return co_await (*manager)->transcribeFile(file, platform::TransducerAudioSource::system);
        });
        scheduler.runUntilIdle();
        return task.result();
    };
    // With pid 0 the mask read and set is that of the calling thread, and threads started from it
    // inherit the mask. The original mask is kept so that the second pass and later tests get
    // their cores back.
    cpu_set_t given;
    CPU_ZERO(&given);
    ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU the process is allowed to use. CPU 0 may be outside the given set, as in
    // a container, and asking for it would then fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &given)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const auto alone = transcribeFile();
    ASSERT_EQ(sched_setaffinity(0, sizeof given, &given), 0);
    const auto together = transcribeFile();

    EXPECT_EQ(together.text, alone.text);
    EXPECT_TRUE(hasContentWord(alone.text)) << "heard: " << alone.text;
    ASSERT_TRUE(together.tokenTimings);
    const auto& tokens = *together.tokenTimings;
    ASSERT_GE(tokens.size(), 3u);
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        // Ids count through the whole recording. Numbering that restarted with each utterance
        // would fail at the second one.
        EXPECT_EQ(tokens[index].tokenId, int(index));
        if (index > 0) {
            // Utterances may be decoded at the same time, so this shows that they were joined in
            // time order and do not overlap. The 1e-9 covers rounding.
            EXPECT_GE(tokens[index].startTime, tokens[index - 1].endTime - 1e-9) << tokens[index].token;
        }
    }
    // Every repetition of the sentence has words, inside its own speech.
    const double length = static_cast<double>(spoken->samples.size()) / 16000;
    for (int time = 0; time < 3; ++time) {
        // If one copy were 5 s long, repetition 1 would have its speech between 6.0 s and 9.0 s,
        // and a token would have to lie within 5.6 s and 9.4 s.
        const double from = time * length + spoken->speechStart - 0.4;
        const double to = time * length + spoken->speechEnd + 0.4;
        EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(),
            [&](const auto& token) { return token.startTime >= from && token.endTime <= to; }))
            << "repetition " << time;
    }
    for (const auto& token : tokens) {
        // Folds a time back into a single copy: with a 5 s copy, a start at 11.2 s becomes 1.2 s.
        // This checks every token, where the loop above needs just one per repetition.
        const double at = std::fmod(token.startTime, length);
        EXPECT_GE(at, spoken->speechStart - 0.4) << token.token;
        // An end exactly on the border between two copies would fold to 0 and pass. Taking off
        // 1e-6 first turns it into nearly the full length, which lies past the allowed end and
        // fails.
        EXPECT_LE(std::fmod(token.endTime - 1e-6, length), spoken->speechEnd + 0.4) << token.token;
    }
}
