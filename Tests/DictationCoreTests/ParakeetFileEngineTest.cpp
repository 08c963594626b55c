/*
 * Tests that ParakeetFileEngine turns an audio file into timed words, with a scripted transducer
 * engine in place of a real model. The fixture renders words into a temporary sound file, runs
 * transcribe on the engine's actor through the test scheduler and compares the texts, times and
 * errors that come back. Counters on the fake engine and the number of leases held show whether a
 * model was loaded, shared or given back. writeModel has to run before a call that should succeed,
 * since a test starts without a model.
 */
#include "DictationCore/Speech/ParakeetFileEngine.h"

#include "ActorTestCalls.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/AudioFiles/DecodedAudio.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/SoundFile.h"
#include "TransducerTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using platform::Awaitable;
using platform::Task;
using platform::TransducerTestEngine;

namespace {

class ParakeetFileEngineTest : public ::testing::Test {
protected:
    // The lambda copies the arguments, so the path and the numbers stay valid however late the
    // actor runs it.
    std::vector<TranscriptionSegment> transcribe(std::filesystem::path file, double duration, double offset)
    {
        return orvek::testing::runActorMember<std::vector<TranscriptionSegment>>(scheduler, engine,
            [file, duration, offset](ParakeetFileEngine& e) { return e.transcribe(file, duration, offset); });
    }

    // A file of 0.5 s of silence, then each word for 0.5 s followed by 0.5 s of silence: word i
    // starts at 0.5 + i seconds.
    std::filesystem::path spokenFile(const std::vector<std::string>& words, int rate = 16000, int channels = 1)
    {
        // Half a second in samples: 8000 at 16 kHz, 24000 at 48 kHz. The leading silence, each
        // word and each gap have this length, which puts the words one second apart.
        const auto half = static_cast<std::int64_t>(rate / 2);
        std::vector<float> mono(static_cast<std::size_t>(half), 0.0f);
        for (const auto& word : words) {
            auto spoken = TransducerTestEngine::renderWord(word, half);
            mono.insert(mono.end(), spoken.begin(), spoken.end());
            mono.resize(mono.size() + static_cast<std::size_t>(half), 0.0f);
        }
        std::vector<float> interleaved;
        // Repeats each mono sample once per channel, so all channels carry the same signal and a
        // mix down to mono gives the words back.
        for (float sample : mono)
            interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), sample);
        // The name holds only the rate. Two calls with the same rate in one test share a path, so
        // a test that needs two files at once has to use different rates.
        auto path = fixture.temp.path() / ("narration-" + std::to_string(rate) + ".caf");
        orvek::testing::writeSoundFile(path, interleaved, rate, channels, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        return path;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TransducerFixture fixture;
    // Declared last because its initializer reads the fixture's engine and model cache, and
    // members are built in the order of declaration.
    std::shared_ptr<ParakeetFileEngine> engine = std::make_shared<ParakeetFileEngine>(fixture.engine, fixture.modelCache);
};

std::vector<std::string> wordTexts(const std::vector<TranscriptionSegment>& words)
{
    std::vector<std::string> all;
    for (const auto& word : words)
        all.push_back(word.text);
    return all;
}

} // namespace

TEST_F(ParakeetFileEngineTest, WordsOfAFileWithTheOffsetAndTheCutOff)
{
    fixture.writeModel();
    // 48 kHz stereo is converted to 16 kHz mono first.
    auto words = transcribe(spokenFile({ "november", "oscar", "papa" }, 48000, 2), 10, 5);
    ASSERT_EQ(wordTexts(words), (std::vector<std::string> { " november", " oscar", " papa" }));
    // The word begins after 0.5 s of silence and the offset of 5 is added to the file time, giving
    // 5.5.
    EXPECT_NEAR(words[0].startTime, 5.5, 0.01);
    EXPECT_NEAR(words[0].endTime, 6.0, 0.01) << "the word spans its three tokens";
    EXPECT_FLOAT_EQ(words[0].confidence, TransducerTestEngine::tokenConfidence);

    auto file = spokenFile({ "november", "oscar", "papa" });
    struct Case {
        double duration;
        std::vector<std::string> kept;
    };
    // The words start at 0.5, 1.5 and 2.5 s, and only the start is compared with the duration:
    // 2.49 drops the last word, and 0.4 lies before the first and leaves none.
    const Case cases[] = {
        { 2.5, { " november", " oscar", " papa" } }, // a word starting exactly at the end is kept
        { 2.49, { " november", " oscar" } },
        { 0.4, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wordTexts(transcribe(file, c.duration, 0)), c.kept) << c.duration;
    // Four transcriptions have run by now, and the manager made for the first one served them all.
    EXPECT_EQ(fixture.engine->loads(), 1);
    EXPECT_EQ(fixture.engine->managersMade(), 1);
}

TEST_F(ParakeetFileEngineTest, AudioErrors)
{
    fixture.writeModel();
    // Too little audio is no error: no words.
    auto shortFile = fixture.temp.path() / "short.wav";
    // 8000 samples at 16 kHz are half a second.
    orvek::testing::writeSoundFile(shortFile, std::vector<float>(8000, 0.0f), 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_TRUE(transcribe(shortFile, 1, 0).empty());

    // A file that cannot be read or decoded is an error of its own.
    EXPECT_THROW_CASE(transcribe(fixture.temp.path() / "missing.caf", 1, 0), platform::TransducerEngineError, kind(),
        platform::TransducerEngineError::Kind::unreadableAudioFile);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(fixture.temp.path() / "noise.caf") << "not a sound file";
    EXPECT_THROW_CASE(transcribe(fixture.temp.path() / "noise.caf", 1, 0), platform::AudioDecodeError, kind(),
        platform::AudioDecodeError::Kind::unreadable);
}

TEST_F(ParakeetFileEngineTest, ConcurrentFirstCallsShareOneLoad)
{
    fixture.writeModel();
    // Asks for the manager in a task of its own and does not run the scheduler, so two requests
    // can be pending together.
    auto ready = [this] {
        return Task<std::shared_ptr<platform::TransducerManager>>::spawn(platform::mainExecutor(),
            [engine = engine]() -> Awaitable<std::shared_ptr<platform::TransducerManager>> {
                co_return co_await platform::enter(engine, [](ParakeetFileEngine& e) { return e.readyManager(); });
            });
    };
    auto first = ready();
    auto second = ready();
    scheduler.runUntilIdle();
    // Both callers get the same manager object. One load, one manager and one lease show that the
    // second request joined the first.
    EXPECT_EQ(first.result(), second.result());
    EXPECT_EQ(fixture.engine->loads(), 1);
    EXPECT_EQ(fixture.engine->managersMade(), 1);
    EXPECT_EQ(fixture.leasesHeld(scheduler), 1);
}

TEST_F(ParakeetFileEngineTest, FailedLoadsKeepNothingAndTheNextCallTriesAgain)
{
    auto file = spokenFile({ "alpha" });
    // No model has been written yet. The call fails before it reaches the engine, so the load
    // counter stays at 0.
    EXPECT_THROW_CASE(transcribe(file, 5, 0), VoiceTypingError, text(), "The local speech model is unavailable.");
    EXPECT_EQ(fixture.engine->loads(), 0);

    fixture.writeModel();
    // With the model in place the failure comes from the engine, and its error reaches the caller
    // in its own type, not as a VoiceTypingError.
    fixture.engine->failInitialization(true);
    EXPECT_THROW_CASE(transcribe(file, 5, 0), platform::TransducerEngineError, kind(),
        platform::TransducerEngineError::Kind::modelLoadFailed);
    EXPECT_EQ(fixture.leasesHeld(scheduler), 0) << "the lease goes back when the manager cannot start";
    // Starts as true, so the check below can pass only if the callback ran and cleared it.
    bool loaded = true;
    orvek::testing::runOnActor(scheduler, engine, [&](ParakeetFileEngine& e) { loaded = e.isLoaded(); });
    EXPECT_FALSE(loaded);

    fixture.engine->failInitialization(false);
    EXPECT_EQ(wordTexts(transcribe(file, 5, 0)), (std::vector<std::string> { " alpha" }));
}
