/*
 * Turns a saved audio file into timed words with one manager that is loaded on demand.
 * transcribe() gets it from readyManager(), which returns the loaded manager, joins a running load
 * or starts load() as a task on the actor. load() leases the models, initialises a manager with
 * them and stores the lease, while readyManager() stores the manager. A failed load leaves both
 * members empty, so a later call starts over.
 */
#include "DictationCore/Speech/ParakeetFileEngine.h"

#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/ParakeetWordAssembler.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/Async/Enter.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include <system_error>
#include <utility>

namespace orvek {

using platform::Awaitable;
using ManagerRef = std::shared_ptr<platform::TransducerManager>;

ParakeetFileEngine::ParakeetFileEngine(
    std::shared_ptr<platform::TransducerEngine> engine, std::shared_ptr<SharedParakeetModelCache> modelCache)
    : m_engine(std::move(engine))
    , m_modelCache(modelCache ? std::move(modelCache) : SharedParakeetModelCache::shared())
{
}

const std::shared_ptr<ParakeetFileEngine>& ParakeetFileEngine::shared()
{
    // Never destroyed: the actor inside is bound to the executor current at first use, which may
    // be gone by the time static objects are destroyed at exit.
    static const auto& instance = *new const auto(std::make_shared<ParakeetFileEngine>());
    return instance;
}

Awaitable<ManagerRef> ParakeetFileEngine::readyManager()
{
    assertIsolated();
    if (m_manager)
        co_return m_manager;
    if (m_loading) {
        // Only the caller that started the load stores its outcome.
        auto loading = *m_loading;
        co_return co_await loading.value();
    }
    // The task keeps this object alive until the load ends. shared_from_this() needs an object
    // owned by a shared_ptr and throws std::bad_weak_ptr otherwise.
    auto self = shared_from_this();
    auto task = platform::Task<ManagerRef>::spawn(executor(), [self]() { return self->load(); });
    m_loading = task;
    ManagerRef manager;
    try {
        manager = co_await task.value();
    } catch (...) {
        m_loading.reset();
        throw;
    }
    // Both members change without a suspension between them, so no caller can find neither a
    // manager nor a load and start a second one.
    m_manager = manager;
    m_loading.reset();
    co_return manager;
}

Awaitable<ManagerRef> ParakeetFileEngine::load()
{
    assertIsolated();
    const auto folder = OrvekApplicationSupport::modelsURL() / ParakeetService::modelFolderName;
    std::error_code existsError;
    // With the error_code overload, a folder that cannot be examined counts as missing instead of
    // raising a filesystem error.
    if (!std::filesystem::exists(folder, existsError))
        throw VoiceTypingError::message("The local speech model is unavailable.");
    auto acquire = [folder](SharedParakeetModelCache& cache) {
        return cache.acquire(folder, platform::TransducerModelVersion::v3);
    };
    auto lease = co_await platform::enter(m_modelCache, acquire);

    ManagerRef manager;
    std::exception_ptr failure;
    try {
        auto engine = m_engine ? m_engine : platform::processTransducerEngine();
        if (!engine)
            throw platform::TransducerEngineError(platform::TransducerEngineError::Kind::modelLoadFailed,
                "No on-device speech recognition engine is installed.");
        manager = engine->makeManager();
        co_await manager->initialize(lease.models);
    } catch (...) {
        failure = std::current_exception();
    }
    // Giving the lease back needs co_await, which a catch block does not allow, so the exception
    // is kept and rethrown after the release. A missing engine takes this path too, since the
    // lease is already held by then.
    if (failure) {
        auto release = [lease](SharedParakeetModelCache& cache) { return cache.release(lease); };
        co_await platform::enter(m_modelCache, release);
        std::rethrow_exception(failure);
    }
    m_lease = std::move(lease);
    co_return manager;
}

Awaitable<std::vector<TranscriptionSegment>> ParakeetFileEngine::transcribe(std::filesystem::path url, double duration, double offset)
{
    assertIsolated();
    auto manager = co_await readyManager();
    platform::TransducerResult result;
    try {
        result = co_await manager->transcribeFile(url, platform::TransducerAudioSource::system);
    } catch (const platform::TransducerEngineError& error) {
        if (error.kind() != platform::TransducerEngineError::Kind::invalidAudioData)
            throw;
        co_return std::vector<TranscriptionSegment> {};
    }
    std::vector<ParakeetWordAssembler::Token> tokens;
    if (result.tokenTimings) {
        for (const auto& timing : *result.tokenTimings)
            tokens.push_back({ timing.token, timing.startTime, timing.endTime, timing.confidence });
    }
    std::vector<TranscriptionSegment> kept;
    for (auto& word : ParakeetWordAssembler::words(tokens, offset)) {
        // Word times already include the offset, so the limit does too. With offset 10 and
        // duration 5, a word starting at 15.0 is kept and one at 15.2 is dropped; the end time is
        // not checked, so a word from 14.9 to 15.3 stays.
        if (word.startTime <= offset + duration)
            kept.push_back(std::move(word));
    }
    co_return kept;
}

} // namespace orvek
