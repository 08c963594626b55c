/*
 * Checks the installation of speech models into a folder, the parsing and checking of the engine
 * descriptions it writes, and the loading of test fixtures through the application's engines. The
 * first test installs twice into one temporary folder and compares the second run with the state
 * left by the first. Description errors are told apart by kind, or by the path of the missing
 * file. The last test drives a transcription as a task on a test scheduler, so nothing there waits
 * for real time.
 */
#include "DictationCore/Speech/SpeechModelInstallation.h"

#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Speech/OnDeviceSpeechEngines.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Speech/TransducerTestEngine.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <set>
#include <gtest/gtest.h>

using namespace orvek;
using platform::SpeechModelFolderError;

TEST(SpeechModelInstallationTest, WritesOurFoldersAndLeavesOthersAlone)
{
    orvek::testing::TemporaryDirectory temp;
    const auto models = temp.path() / "Models";
    auto first = installSpeechModels(models);
    EXPECT_EQ(first.written.size(), 2u);
    auto recogniser = platform::readEngineDescription(models / ParakeetService::modelFolderName);
    ASSERT_TRUE(recogniser);
    EXPECT_EQ(recogniser->engine, "pocketsphinx");
    // The dictionary is cut to the language model's words, in the recogniser's folder.
    const std::filesystem::path dictionary = recogniser->data.at("dictionary");
    EXPECT_EQ(dictionary.parent_path(), models / ParakeetService::modelFolderName);
    EXPECT_TRUE(dictionary.filename().string().starts_with("vocabulary-"));
    std::set<std::string> words;
    {
        std::ifstream entries(dictionary);
        // Takes the first token of a line as the word and discards the rest. An alternative
        // pronunciation such as "read(2)" therefore counts as an entry of its own.
        for (std::string word, phones; entries >> word && std::getline(entries, phones);)
            words.insert(word);
    }
    EXPECT_EQ(words.size(), 79420u);
    for (const char* word : { "hello", "read", "read(2)", "recording" })
        EXPECT_TRUE(words.contains(word)) << word;
    EXPECT_FALSE(words.contains("aaberg")); // in the whole dictionary, not in the language model
    EXPECT_EQ(platform::readEngineDescription(models / VADService::modelFolderName)->engine, "webrtc-vad");

    // Ours are written again; a folder holding something else is never touched.
    std::filesystem::remove_all(models / VADService::modelFolderName);
    // The folder is made again without a description, so the file put into it next makes it look
    // like someone else's.
    std::filesystem::create_directories(models / VADService::modelFolderName);
    std::ofstream(models / VADService::modelFolderName / "model.bin") << "weights";
    // The cut dictionary is made once for the files it comes from; one made from others goes.
    const auto stale = models / ParakeetService::modelFolderName / "vocabulary-0000000000000000.dict";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the second installation looks at it.
    std::ofstream(stale) << "hello HH AH L OW\n";
    // Taken before the second run; an unchanged time afterwards shows that the dictionary was
    // reused and not cut again.
    const auto madeAt = std::filesystem::last_write_time(dictionary);
    auto second = installSpeechModels(models);
    // The recogniser's folder counts as written even though its dictionary is kept.
    EXPECT_EQ(second.written, (std::vector<std::filesystem::path> { models / ParakeetService::modelFolderName }));
    EXPECT_EQ(second.skipped, (std::vector<std::filesystem::path> { models / VADService::modelFolderName }));
    EXPECT_FALSE(std::filesystem::exists(models / VADService::modelFolderName / platform::engineDescriptionFileName));
    EXPECT_EQ(platform::readEngineDescription(models / ParakeetService::modelFolderName)->data.at("dictionary"), dictionary);
    EXPECT_EQ(std::filesystem::last_write_time(dictionary), madeAt);
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(SpeechModelInstallationTest, DamagedDescriptions)
{
    struct Case {
        const char* text;
        SpeechModelFolderError::Kind kind;
    };
    // Covers empty text, JSON that is not an object, a missing engine, a value that is not a
    // string, and text cut off midway. They share one kind, so callers need not tell them apart.
    const Case cases[] = {
        { "", SpeechModelFolderError::Kind::damaged },
        { "[1]", SpeechModelFolderError::Kind::damaged },
        { R"({"dictionary":"/x"})", SpeechModelFolderError::Kind::damaged },
        { R"({"engine":"pocketsphinx","dictionary":3})", SpeechModelFolderError::Kind::damaged },
        { R"({"engine":)", SpeechModelFolderError::Kind::damaged },
    };
    for (const auto& c : cases)
        EXPECT_THROW_CASE(platform::parseEngineDescription(c.text), SpeechModelFolderError, kind(), c.kind);
    // Keys the parser does not know are kept in data and do not make the description fail.
    EXPECT_EQ(platform::parseEngineDescription(R"({"engine":"webrtc-vad","extra":"x"})").data.at("extra"), "x");

    // Parsing succeeds although the dictionary does not exist: files are looked at only by
    // checkEngineData, and only for the keys it is given. The engine name is checked there as
    // well.
    auto description = platform::parseEngineDescription(R"({"engine":"pocketsphinx","dictionary":"/nowhere/words.dict"})");
    EXPECT_THROW_CASE(platform::checkEngineData(description, "webrtc-vad", {}), SpeechModelFolderError, kind(),
        SpeechModelFolderError::Kind::wrongEngine);
    EXPECT_THROW_CASE(platform::checkEngineData(description, "pocketsphinx", { "dictionary" }), SpeechModelFolderError, path(),
        "/nowhere/words.dict");
}

TEST(SpeechModelInstallationTest, TheApplicationEngineStillLoadsTestFixtures)
{
    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory temp;
    std::ofstream(temp.path() / platform::TransducerTestEngine::modelFileName) << "weights";
    auto engine = platform::makeOnDeviceTransducerEngine();
    auto manager = engine->makeManager();
    auto task = platform::Task<platform::TransducerResult>::spawn(platform::mainExecutor(),
        [engine, manager, folder = temp.path()]() -> platform::Awaitable<platform::TransducerResult> {
            auto models = co_await engine->loadModels(folder, platform::TransducerModelVersion::v3);
            co_await manager->initialize(models);
            co_return co_await manager->transcribe(platform::TransducerTestEngine::renderWord("echo", 16000),
                platform::TransducerAudioSource::microphone);
        });
    // Runs the spawned task to its end; the result is read only after that.
    scheduler.runUntilIdle();
    // The engine puts a space before the word, and the text is returned with it.
    EXPECT_EQ(task.result().text, " echo");

    auto detector = platform::makeOnDeviceVoiceActivityEngine();
    // The folder holds only the transducer fixture, so the detector finds nothing to load. The
    // cast discards a result that is not needed.
    EXPECT_THROW(static_cast<void>(detector->loadModel(temp.path(), platform::MLComputeUnits::cpuOnly)), platform::VoiceActivityModelLoadError)
        << "no detector fixture there";
}
