#include "Platform/Speech/OnDeviceSpeechEngines.h"

#include "Platform/Async/Asio.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Speech/TransducerTestEngine.h"
#include "Platform/Speech/VoiceActivityTestEngine.h"
#include "Platform/Speech/WebRtcVoiceActivityEngine.h"

#include <utility>

namespace orvek::platform {

namespace {

// A manager that becomes the manager of whichever engine loaded the models it is given.
class ChoosingManager final : public TransducerManager {
public:
    ChoosingManager(std::shared_ptr<TransducerEngine> real, std::shared_ptr<TransducerEngine> test)
        : m_real(std::move(real))
        , m_test(std::move(test))
    {
    }

    Awaitable<void> initialize(std::shared_ptr<const TransducerModelSet> models) override
    {
        auto chosen = PocketSphinxTransducerEngine::isOwnModelSet(models) ? m_real->makeManager() : m_test->makeManager();
        co_await chosen->initialize(std::move(models));
        m_chosen = std::move(chosen);
    }
    Awaitable<TransducerResult> transcribe(std::vector<float> samples, TransducerAudioSource source) override
    {
        co_return co_await chosen()->transcribe(std::move(samples), source);
    }
    Awaitable<TransducerResult> transcribeFile(std::filesystem::path file, TransducerAudioSource source) override
    {
        co_return co_await chosen()->transcribeFile(std::move(file), source);
    }
    Awaitable<void> cleanup() override
    {
        if (m_chosen)
            co_await m_chosen->cleanup();
    }

private:
    std::shared_ptr<TransducerManager> chosen() const
    {
        if (!m_chosen)
            throw TransducerEngineError(TransducerEngineError::Kind::notInitialized, "The speech recogniser is not initialised.");
        return m_chosen;
    }

    std::shared_ptr<TransducerEngine> m_real;
    std::shared_ptr<TransducerEngine> m_test;
    std::shared_ptr<TransducerManager> m_chosen;
};

bool describesRealEngine(const std::filesystem::path& folder)
{
    std::error_code error;
    return std::filesystem::exists(folder / engineDescriptionFileName, error);
}

class OnDeviceTransducerEngine final : public TransducerEngine {
public:
    Awaitable<std::shared_ptr<const TransducerModelSet>> loadModels(std::filesystem::path folder, TransducerModelVersion version) override
    {
        if (describesRealEngine(folder))
            co_return co_await m_real->loadModels(std::move(folder), version);
        co_return co_await m_test->loadModels(std::move(folder), version);
    }
    std::shared_ptr<TransducerManager> makeManager() override { return std::make_shared<ChoosingManager>(m_real, m_test); }

private:
    std::shared_ptr<TransducerEngine> m_real = std::make_shared<PocketSphinxTransducerEngine>();
    std::shared_ptr<TransducerEngine> m_test = std::make_shared<TransducerTestEngine>();
};

class OnDeviceVoiceActivityEngine final : public VoiceActivityDetectorEngine {
public:
    std::shared_ptr<VoiceActivityModel> loadModel(const std::filesystem::path& folder, MLComputeUnits computeUnits) override
    {
        if (describesRealEngine(folder))
            return m_real.loadModel(folder, computeUnits);
        return m_test.loadModel(folder, computeUnits);
    }

private:
    WebRtcVoiceActivityEngine m_real;
    VoiceActivityTestEngine m_test;
};

} // namespace

std::shared_ptr<TransducerEngine> makeOnDeviceTransducerEngine()
{
    return std::make_shared<OnDeviceTransducerEngine>();
}

std::shared_ptr<VoiceActivityDetectorEngine> makeOnDeviceVoiceActivityEngine()
{
    return std::make_shared<OnDeviceVoiceActivityEngine>();
}

void installOnDeviceSpeechEngines()
{
    setProcessTransducerEngine(makeOnDeviceTransducerEngine());
    setProcessVoiceActivityDetectorEngine(makeOnDeviceVoiceActivityEngine());
}

} // namespace orvek::platform
