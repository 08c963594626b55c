/*
 * Stands in for a real recogniser by decoding words from signal levels, with faults and counters
 * that tests control. The engine and its managers share one Control block under one mutex, so
 * settings made on the engine reach managers that already exist. A sample or file transcription
 * ends up in the manager's hear(), which numbers the call, runs the test's action, applies faults
 * and then calls the static recognise(). A manager must be initialised with a set from loadModels
 * before it transcribes.
 */
#include "Platform/Speech/TransducerTestEngine.h"

#include "Platform/Async/Asio.h"
#include "Platform/Speech/RecognitionAudioFile.h"
#include "Platform/Speech/RenderedSpeech.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace orvek::platform {

namespace {

constexpr double transducerSampleRate = 16000;
constexpr std::size_t tokenLetters = 3;

// Carries no data; its type alone tells initialize() that the set came from this engine.
struct TestModelSet final : TransducerModelSet { };

class TestManager final : public TransducerManager {
public:
    explicit TestManager(std::shared_ptr<TransducerTestEngine::Control> control)
        : m_control(std::move(control))
    {
    }

    Awaitable<void> initialize(std::shared_ptr<const TransducerModelSet> models) override
    {
        std::lock_guard lock(m_control->mutex);
        // The cast of a null pointer gives null, so a missing set is refused as well as one of a
        // foreign type.
        if (m_control->failInitialization || !dynamic_cast<const TestModelSet*>(models.get()))
            throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The test models could not be initialised.");
        m_initialized = true;
        co_return;
    }

    Awaitable<TransducerResult> transcribe(std::vector<float> samples, TransducerAudioSource) override
    {
        co_return hear(samples, true);
    }

    Awaitable<TransducerResult> transcribeFile(std::filesystem::path file, TransducerAudioSource) override
    {
        // Checked before the file is opened, so an uninitialised manager reports notInitialized
        // and not a file error. hear() checks again, because cleanup() may run during the read.
        checkInitialized();
        auto samples = readRecognitionAudio(file);
        // False keeps the file's length out of transcribedLengths, which records only calls made
        // with samples.
        co_return hear(samples, false);
    }

    Awaitable<void> cleanup() override
    {
        std::lock_guard lock(m_control->mutex);
        m_initialized = false;
        // Counts each call, also a repeated one or one on a manager that was never initialised.
        ++m_control->cleanups;
        co_return;
    }

private:
    void checkInitialized()
    {
        std::lock_guard lock(m_control->mutex);
        if (!m_initialized)
            throw TransducerEngineError(TransducerEngineError::Kind::notInitialized, "The test manager is not initialised.");
    }

    // Takes the lock twice, with the test's action between. The first part claims the call's index
    // and the second decides its outcome.
    TransducerResult hear(const std::vector<float>& samples, bool fromSamples)
    {
        std::function<void()> during;
        std::int64_t call = 0;
        {
            std::lock_guard lock(m_control->mutex);
            if (!m_initialized)
                throw TransducerEngineError(TransducerEngineError::Kind::notInitialized, "The test manager is not initialised.");
            // The index is the count before this call: the first call gets 0 and leaves the
            // counter at 1. A call that later fails or has too little audio still uses up its
            // number; one on an uninitialised manager does not.
            call = m_control->transcriptions++;
            if (fromSamples)
                m_control->transcribedLengths.push_back(static_cast<std::int64_t>(samples.size()));
            // Copied out so that it runs without the lock. The action can then call the engine's
            // own methods, such as failCall(), which lock the same non-recursive mutex and would
            // otherwise deadlock.
            during = m_control->duringTranscription;
        }
        if (during)
            during();
        // Faults are looked up after the action, so the action can still mark the running call. A
        // failing call wins over too little audio, which wins over a blank call.
        std::lock_guard lock(m_control->mutex);
        if (m_control->failingCalls.contains(call))
            throw TransducerEngineError(TransducerEngineError::Kind::transcriptionFailed, "The test transcription failed.");
        if (static_cast<std::int64_t>(samples.size()) < TransducerTestEngine::minimumSamples)
            throw TransducerEngineError(TransducerEngineError::Kind::invalidAudioData, "Too little audio to transcribe.");
        if (m_control->blankCalls.contains(call))
            return { " \n", 0.5f, std::nullopt };
        return TransducerTestEngine::recognise(samples);
    }

    std::shared_ptr<TransducerTestEngine::Control> m_control;
    bool m_initialized = false;
};

} // namespace

TransducerTestEngine::TransducerTestEngine()
    : m_control(std::make_shared<Control>())
{
}

Awaitable<std::shared_ptr<const TransducerModelSet>> TransducerTestEngine::loadModels(
    std::filesystem::path folder, TransducerModelVersion)
{
    {
        // Counted before the file is looked for, so failed loads are included. The inner block
        // releases the lock before the disk is touched.
        std::lock_guard lock(m_control->mutex);
        ++m_control->loads;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / modelFileName, error))
        throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The test model file is missing.");
    std::shared_ptr<const TransducerModelSet> models = std::make_shared<TestModelSet>();
    co_return models;
}

std::shared_ptr<TransducerManager> TransducerTestEngine::makeManager()
{
    std::lock_guard lock(m_control->mutex);
    ++m_control->managersMade;
    // The manager shares ownership of the control block and can therefore outlive the engine.
    return std::make_shared<TestManager>(m_control);
}

// Indices run across all managers of the engine and never repeat, so a mark affects one call at
// most and has no effect on a call already decided.
void TransducerTestEngine::failCall(std::int64_t index)
{
    std::lock_guard lock(m_control->mutex);
    m_control->failingCalls.insert(index);
}

void TransducerTestEngine::blankCall(std::int64_t index)
{
    std::lock_guard lock(m_control->mutex);
    m_control->blankCalls.insert(index);
}

// Read at each initialize(), so it also applies to managers made earlier, but does not undo an
// initialisation that succeeded.
void TransducerTestEngine::failInitialization(bool fail)
{
    std::lock_guard lock(m_control->mutex);
    m_control->failInitialization = fail;
}

void TransducerTestEngine::setDuringTranscription(std::function<void()> action)
{
    std::lock_guard lock(m_control->mutex);
    m_control->duringTranscription = std::move(action);
}

std::int64_t TransducerTestEngine::loads() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->loads;
}

std::int64_t TransducerTestEngine::managersMade() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->managersMade;
}

std::int64_t TransducerTestEngine::transcriptions() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->transcriptions;
}

std::int64_t TransducerTestEngine::cleanups() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->cleanups;
}

std::vector<std::int64_t> TransducerTestEngine::transcribedLengths() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->transcribedLengths;
}

const std::vector<std::string>& TransducerTestEngine::vocabulary()
{
    return RenderedSpeech::vocabulary();
}

float TransducerTestEngine::levelOf(const std::string& word)
{
    return RenderedSpeech::levelOf(word);
}

std::vector<float> TransducerTestEngine::renderWord(const std::string& word, std::int64_t samples)
{
    return RenderedSpeech::render(word, samples);
}

// Splits each heard word into tokens and its time into equal shares. "november" has 8 letters, so
// (8 + 2) / 3 gives 3 pieces; heard over samples 0 to 14400 it lasts 0.9 s, and " nov", "emb" and
// "er" take 0.3 s each. The second-language flag is not used: a word at the negative level gives
// the same text.
TransducerResult TransducerTestEngine::recognise(const std::vector<float>& samples)
{
    TransducerResult result;
    result.confidence = tokenConfidence;
    // Present even when nothing is heard, so silence gives an empty list and not absent timings.
    result.tokenTimings.emplace();
    // Numbers run on from word to word and start again at 0 for each recognition.
    int tokenId = 0;
    for (const auto& word : RenderedSpeech::hear(samples)) {
        const std::size_t pieces = (word.text.size() + tokenLetters - 1) / tokenLetters;
        const double start = static_cast<double>(word.start) / transducerSampleRate;
        const double length = static_cast<double>(word.end - word.start) / transducerSampleRate / static_cast<double>(pieces);
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            // A word's first piece starts with its space.
            std::string token = piece == 0 ? " " : "";
            // append() stops at the end of the word, which leaves the last piece shorter when the
            // letters do not divide evenly.
            token.append(word.text, piece * tokenLetters, tokenLetters);
            result.text += token;
            result.tokenTimings->push_back({ token, tokenId++, start + length * static_cast<double>(piece),
                start + length * static_cast<double>(piece + 1), tokenConfidence });
        }
    }
    return result;
}

} // namespace orvek::platform
