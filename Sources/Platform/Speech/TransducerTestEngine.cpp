#include "Platform/Speech/TransducerTestEngine.h"

#include "Platform/Async/Asio.h"
#include "Platform/Speech/RecognitionAudioFile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace orvek::platform {

namespace {

constexpr double sampleRate = 16000;
constexpr float levelStep = 0.01f;
// 10 ms: shorter runs are edges between levels, not words.
constexpr std::size_t minimumWordSamples = 160;
constexpr std::size_t tokenLetters = 3;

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
        checkInitialized();
        auto samples = readRecognitionAudio(file);
        co_return hear(samples, false);
    }

    Awaitable<void> cleanup() override
    {
        std::lock_guard lock(m_control->mutex);
        m_initialized = false;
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

    TransducerResult hear(const std::vector<float>& samples, bool fromSamples)
    {
        std::function<void()> during;
        std::int64_t call = 0;
        {
            std::lock_guard lock(m_control->mutex);
            if (!m_initialized)
                throw TransducerEngineError(TransducerEngineError::Kind::notInitialized, "The test manager is not initialised.");
            call = m_control->transcriptions++;
            if (fromSamples)
                m_control->transcribedLengths.push_back(static_cast<std::int64_t>(samples.size()));
            during = m_control->duringTranscription;
        }
        if (during)
            during();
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
    return std::make_shared<TestManager>(m_control);
}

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
    static const std::vector<std::string> words {
        "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
        "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango",
        "uniform", "victor", "whiskey", "xray", "yankee", "zulu", "zero", "one", "two", "three",
        "four", "five", "six", "seven", "eight", "nine", "the", "The",
    };
    return words;
}

float TransducerTestEngine::levelOf(const std::string& word)
{
    const auto& words = vocabulary();
    auto found = std::find(words.begin(), words.end(), word);
    if (found == words.end())
        throw std::invalid_argument("not a word of the test engine: " + word);
    return levelStep * static_cast<float>(found - words.begin() + 1);
}

std::vector<float> TransducerTestEngine::renderWord(const std::string& word, std::int64_t samples)
{
    return std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0)), levelOf(word));
}

TransducerResult TransducerTestEngine::recognise(const std::vector<float>& samples)
{
    const auto& words = vocabulary();
    auto wordAt = [&](std::size_t index) -> long {
        const long step = std::lround(samples[index] / levelStep);
        return step >= 1 && step <= static_cast<long>(words.size()) ? step : 0;
    };

    TransducerResult result;
    result.confidence = tokenConfidence;
    result.tokenTimings.emplace();
    int tokenId = 0;
    std::size_t index = 0;
    while (index < samples.size()) {
        const long word = wordAt(index);
        std::size_t end = index + 1;
        while (end < samples.size() && wordAt(end) == word)
            ++end;
        if (word != 0 && end - index >= minimumWordSamples) {
            const auto& text = words[static_cast<std::size_t>(word - 1)];
            const std::size_t pieces = (text.size() + tokenLetters - 1) / tokenLetters;
            const double start = static_cast<double>(index) / sampleRate;
            const double length = static_cast<double>(end - index) / sampleRate / static_cast<double>(pieces);
            for (std::size_t piece = 0; piece < pieces; ++piece) {
                auto token = text.substr(piece * tokenLetters, tokenLetters);
                if (piece == 0)
                    token.insert(0, " ");
                result.text += token;
                result.tokenTimings->push_back({ token, tokenId++, start + length * static_cast<double>(piece),
                    start + length * static_cast<double>(piece + 1), tokenConfidence });
            }
        }
        index = end;
    }
    return result;
}

} // namespace orvek::platform
