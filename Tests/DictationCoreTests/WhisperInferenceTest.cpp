/*
 * Runs single inference calls against a test engine that hears rendered tones as known words, so
 * text, times, language and decode parameters can be checked exactly. SetUp builds a runtime with
 * a context and a state, infer hands it samples with a config and an optional capture timeline,
 * and the engine's control records the decodes. The same control injects doubtful words, empty or
 * failing decodes and word limits; a test resets these itself where a later call must not see
 * them. The language controller lives as long as the fixture, so a language chosen in one call
 * carries into the next.
 */
#include "DictationCore/Speech/WhisperService.h"

#include "ASRShared/SharedWhisperInferenceGate.h"
#include "Platform/Async/TestScheduler.h"
#include "WhisperTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvek;
using orvek::testing::whisperWords;
using platform::WhisperTestEngine;

namespace {

class WhisperInferenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.writeModel();
        runtime.engine = fixture.engine;
        runtime.context = fixture.engine->initFromFile(fixture.modelPath(), {});
        runtime.inferenceState = fixture.engine->initState(runtime.context);
        // The context was made here for this runtime alone, not borrowed through a lease, so the
        // runtime is marked as its owner before TearDown hands it to releaseRuntime.
        runtime.ownsContext = true;
        // Every call that touches a context or a state must come inside the inference gate.
        fixture.engine->control()->onCall = [this] {
            // A successful try_lock means nobody held the gate during this engine call, so the
            // call is counted. The lock is given back at once, or the next inference would wait
            // for it forever.
            if (SharedWhisperInferenceGate::lock().try_lock()) {
                ++callsOutsideTheGate;
                SharedWhisperInferenceGate::lock().unlock();
            }
        };
    }
    void TearDown() override
    {
        // The hook captures this fixture object and checks the gate, so it is removed before the
        // release and before the object goes away.
        fixture.engine->control()->onCall = nullptr;
        WhisperService::releaseRuntime(runtime);
    }

    // Four one-second words, the third and fourth after a 1.5 s pause.
    static std::vector<float> speech(bool secondLanguage = false)
    {
        std::vector<float> samples;
        for (std::size_t index = 0; index < 4; ++index) {
            // At 16000 samples a second a word is 8000 samples of tone and 8000 of silence. The
            // 24000 zeros move the third word from sample 32000 to 56000, so the words start at 0,
            // 1, 3.5 and 4.5 s and the buffer ends at 88000 samples, 5.5 s.
            if (index == 2)
                samples.resize(samples.size() + 24000, 0.0f);
            auto word = platform::RenderedSpeech::renderTone(orvek::testing::whisperWord(index), 8000, secondLanguage);
            samples.insert(samples.end(), word.begin(), word.end());
            samples.resize(samples.size() + 8000, 0.0f);
        }
        return samples;
    }

    // Uses the fixture's runtime and adaptive controller, so calls within one test build on each
    // other. A test that needs another controller has to call runInference itself.
    std::optional<TranscriptionResult> infer(const WhisperServiceConfig& config, const std::vector<float>& samples,
        const VoiceSampleTimeline& timeline = {})
    {
        return WhisperService::runInference(samples, timeline, runtime, config, controller, false, logger, *scheduler.clock());
    }

    // Lists the language of the decodes since the fixture was made, in call order, whichever
    // controller chose it.
    std::vector<std::string> decodeLanguages() const
    {
        std::vector<std::string> languages;
        for (const auto& params : fixture.engine->control()->decodes)
            languages.push_back(params.language);
        return languages;
    }

    platform::TestScheduler scheduler;
    orvek::testing::WhisperFixture fixture;
    WhisperService::Runtime runtime;
    WhisperLanguageController controller { WhisperTranscriptionLanguage::adaptive() };
    OrvekDiagnosticLogger logger { "ai.orvek.diagnostics", "WhisperASR" };
    int callsOutsideTheGate = 0;
};

} // namespace

TEST_F(WhisperInferenceTest, WordSegmentsOnTheCaptureTimeline)
{
    std::vector<WhisperDecodedWindow> windows;
    auto config = orvek::testing::WhisperFixture::config(false);
    config.onDecodedWindow = [&](const WhisperDecodedWindow& window) { windows.push_back(window); };
    const auto samples = speech();
    // The two spans add up to the 88000 samples of speech(). The cut at 40000 falls inside the
    // pause, so no word straddles the jump from 102.5 s to 200 s.
    const VoiceSampleTimeline timeline { { { 40000, 100.0 }, { 48000, 200.0 } } };
    auto result = infer(config, samples, timeline);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, whisperWords(0, 3));
    EXPECT_EQ(result->rawProviderText, result->text);
    EXPECT_FALSE(result->hasRejectedSpeech);
    ASSERT_EQ(result->segments.size(), 4u);
    EXPECT_EQ(result->segments[0].text, " alpha");
    EXPECT_DOUBLE_EQ(result->segments[0].startTime, 100.0);
    EXPECT_DOUBLE_EQ(result->segments[0].endTime, 100.5);
    // The word starts at sample 56000, which is 16000 samples into the second span: 200.0 + 1.0 =
    // 201.0.
    EXPECT_DOUBLE_EQ(result->segments[2].startTime, 201.0) << "the third word lies in the second span";
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_DOUBLE_EQ(windows[0].start, 100.0);
    // The window ends after all 48000 samples of the second span, 200.0 + 3.0, and so includes the
    // silence behind the last word.
    EXPECT_DOUBLE_EQ(windows[0].end, 203.0);
    EXPECT_EQ(windows[0].accepted, result->text);

    // Without a timeline the times stay in window seconds.
    result = infer(config, samples);
    // The last tone ends at sample 72000 + 8000 = 80000, and 80000 / 16000 = 5.0 s.
    EXPECT_DOUBLE_EQ(result->segments[3].endTime, 5.0);
    EXPECT_EQ(callsOutsideTheGate, 0);
}

TEST_F(WhisperInferenceTest, RejectedAndEmptyDecodes)
{
    std::vector<WhisperDecodedWindow> windows;
    for (bool dtw : { false, true }) {
        auto config = orvek::testing::WhisperFixture::config(dtw);
        config.onDecodedWindow = [&](const WhisperDecodedWindow& window) { windows.push_back(window); };
        // Two of four words are doubted, so the text keeps only the other two while the rejected
        // flag tells the caller that speech was heard and dropped. Both alignment modes must agree
        // on this.
        fixture.engine->control()->doubtfulWords = { "alpha", "bravo" };
        auto result = infer(config, speech());
        EXPECT_EQ(result->text, whisperWords(2, 3)) << dtw;
        EXPECT_TRUE(result->hasRejectedSpeech) << dtw;
        EXPECT_EQ(windows.back().raw, " alpha bravo charlie delta") << "the raw text keeps every segment";
        EXPECT_TRUE(windows.back().rejected);

        // With every word doubted the call still returns a result, not an empty optional: no text,
        // no segments, and the flag set.
        fixture.engine->control()->doubtfulWords = { "alpha", "bravo", "charlie", "delta" };
        result = infer(config, speech());
        EXPECT_EQ(result->text, "") << dtw;
        EXPECT_TRUE(result->segments.empty());
        EXPECT_TRUE(result->hasRejectedSpeech);
        // The doubts would otherwise carry over into the empty decode checked after the loop.
        fixture.engine->control()->doubtfulWords.clear();
    }

    const auto before = fixture.engine->control()->decodes.size();
    // Decodes are numbered from zero over the life of the engine, so the count so far is the index
    // of the next decode.
    fixture.engine->control()->emptyDecodes = { static_cast<int>(before) };
    auto empty = infer(orvek::testing::WhisperFixture::config(true), speech());
    EXPECT_EQ(empty->text, "");
    EXPECT_TRUE(empty->hasRejectedSpeech) << "no segment at all";
    EXPECT_EQ(fixture.engine->control()->decodes.size(), before + 1) << "no recovery decode after an empty first decode";
}

TEST_F(WhisperInferenceTest, FailuresBecomeFailureResults)
{
    // Only decode 0 fails. The later calls in this test get higher numbers, so the set need not be
    // cleared.
    fixture.engine->control()->failingDecodes = { 0 };
    auto failed = infer(orvek::testing::WhisperFixture::config(true), speech());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure, "Local speech inference failed (code -6). Audio was retained for retry.");
    EXPECT_TRUE(failed->isFinal);
    EXPECT_EQ(fixture.engine->control()->decodes.size(), 1u) << "no recovery after a failure";

    // Here the decode itself succeeds and the token alignment fails, which gives a message of its
    // own without an engine code.
    fixture.engine->control()->multibyte = WhisperTestEngine::Multibyte::truncated;
    auto misaligned = infer(orvek::testing::WhisperFixture::config(true), speech());
    EXPECT_EQ(misaligned->failure, "Local speech alignment failed. Audio was retained for retry.");

    fixture.engine->control()->multibyte = WhisperTestEngine::Multibyte::split;
    auto aligned = infer(orvek::testing::WhisperFixture::config(true), speech());
    EXPECT_FALSE(aligned->failure);
    EXPECT_EQ(aligned->text, "alpha\u00e9 bravo\u00e9 charlie\u00e9 delta\u00e9") << "a character split over two tokens joins";
}

// With token alignment a second decode without timestamps follows the first, and its text replaces
// the first only if it reaches further. The cases limit how many words each of the two decodes may
// hear.
TEST_F(WhisperInferenceTest, TheRecoveryDecodeWinsOnlyWhenItCoversMoreSpeech)
{
    struct Case {
        const char* name;
        std::optional<std::size_t> limitWithTimestamps;
        std::optional<std::size_t> limitWithoutTimestamps;
        std::string text;
    };
    // An empty limit means all four words are heard. In the first case one word stands against
    // four and the recovery wins; in the second four stand against two and the first decode stays;
    // in the third both stop after two words.
    const Case cases[] = {
        { "the first decode stopped early: the recovery covers more", 1, std::nullopt, whisperWords(0, 3) },
        { "the recovery has fewer words: the first stays", std::nullopt, 2, whisperWords(0, 3) },
        { "both stop early alike", 2, 2, whisperWords(0, 1) },
    };
    for (const auto& c : cases) {
        fixture.engine->control()->wordLimitWithTimestamps = c.limitWithTimestamps;
        fixture.engine->control()->wordLimitWithoutTimestamps = c.limitWithoutTimestamps;
        // Decodes add up over the cases, so each case counts only its own two: the first decode
        // and the recovery.
        const auto before = fixture.engine->control()->decodes.size();
        auto result = infer(orvek::testing::WhisperFixture::config(true), speech());
        EXPECT_EQ(result->text, c.text) << c.name;
        EXPECT_EQ(fixture.engine->control()->decodes.size() - before, 2u) << c.name;
    }
    // The last decode of the loop is the recovery, so its parameters can be read from the end of
    // the record.
    const auto& recovery = fixture.engine->control()->decodes.back();
    EXPECT_TRUE(recovery.noTimestamps);
    EXPECT_TRUE(recovery.singleSegment);
    EXPECT_EQ(recovery.temperatureIncrement, 0.0f);

    // Without token alignment there is no recovery decode, and words are segments of their own.
    const auto before = fixture.engine->control()->decodes.size();
    // The word limits of the last case still apply here, so the text is ignored and only the
    // decode count and the parameters are checked.
    static_cast<void>(infer(orvek::testing::WhisperFixture::config(false), speech()));
    EXPECT_EQ(fixture.engine->control()->decodes.size() - before, 1u);
    const auto& plain = fixture.engine->control()->decodes.back();
    EXPECT_TRUE(plain.tokenTimestamps);
    // In whisper.cpp a maximum length of 1, split at word boundaries and with token timestamps on,
    // puts each word in its own segment.
    EXPECT_EQ(plain.maxLength, 1);
    EXPECT_TRUE(plain.splitOnWord);
    EXPECT_TRUE(plain.noContext);
    EXPECT_TRUE(plain.suppressNonSpeechTokens);
}

TEST_F(WhisperInferenceTest, LanguageDetectionOnlyWhenAdaptive)
{
    auto fixed = orvek::testing::WhisperFixture::config(false);
    fixed.language = "en";
    WhisperLanguageController fixedController(WhisperTranscriptionLanguage::fixed("en"));
    // The samples are in the second language on purpose: a fixed controller must decode them as
    // "en" without asking the engine to detect anything.
    static_cast<void>(WhisperService::runInference(speech(true), {}, runtime, fixed, fixedController, false, logger, *scheduler.clock()));
    EXPECT_EQ(fixture.engine->control()->languageDetections, 0);

    // German speech of 5 s: detected, selected, decoded in it; an empty window observes nothing.
    static_cast<void>(infer(orvek::testing::WhisperFixture::config(false), speech(true)));
    EXPECT_EQ(controller.adaptiveLanguage(), "de");
    static_cast<void>(infer(orvek::testing::WhisperFixture::config(false), {}));
    // Three calls ran but only the adaptive one with audio detected a language. The empty window
    // was still decoded, in the "de" the controller had kept.
    EXPECT_EQ(fixture.engine->control()->languageDetections, 1);
    EXPECT_EQ(decodeLanguages(), (std::vector<std::string> { "en", "de", "de" }));
}
