/*
 * Turns a folder and model version into one string key and passes acquire and release on to a
 * reference-counted store, which is a second actor entered from this one. A lease travels from
 * that store through acquire() to the caller, and its raw part has to come back through release()
 * before the count can fall.
 */
#include "ASRShared/SharedParakeetModelCache.h"

#include "Platform/Async/Enter.h"

#include <utility>

namespace orvek {

SharedParakeetModelCache::SharedParakeetModelCache(Loader loader)
    : m_loader(std::move(loader))
    , m_cache(std::make_shared<SharedReferenceCache<std::string, TransducerModelSetRef>>())
{
}

const std::shared_ptr<SharedParakeetModelCache>& SharedParakeetModelCache::shared()
{
    // Never destroyed: the actor inside is bound to the executor current at first use, which may
    // be gone by the time static objects are destroyed at exit.
    static const auto& instance = *new const auto(std::make_shared<SharedParakeetModelCache>(
        [](std::filesystem::path folder, platform::TransducerModelVersion version) -> platform::Awaitable<TransducerModelSetRef> {
            // Throwing inside the coroutine makes a missing engine an ordinary failed load: its
            // waiters get the error and the next acquire asks for the engine again.
            auto engine = platform::processTransducerEngine();
            if (!engine)
                throw platform::TransducerEngineError(platform::TransducerEngineError::Kind::modelLoadFailed,
                    "No on-device speech recognition engine is installed.");
            co_return co_await engine->loadModels(std::move(folder), version);
        }));
    return instance;
}

std::string SharedParakeetModelCache::key(const std::filesystem::path& directory, platform::TransducerModelVersion version)
{
    // For v3, "/models/a/../b/" normalises to "/models/b/" and ends as "v3:/models/b"; the size
    // test keeps the root "/" whole.
    auto path = directory.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return (version == platform::TransducerModelVersion::v3 ? "v3:" : "v2:") + path;
}

platform::Awaitable<SharedParakeetModelLease> SharedParakeetModelCache::acquire(
    std::filesystem::path directory, platform::TransducerModelVersion version)
{
    assertIsolated();
    auto loader = m_loader;
    // The closure owns copies because the store runs it on a detached task, and only when the key
    // is neither stored nor loading.
    SharedReferenceCache<std::string, TransducerModelSetRef>::Loader load
        = [loader, directory, version]() { return loader(directory, version); };
    auto call = [cacheKey = key(directory, version), load](SharedReferenceCache<std::string, TransducerModelSetRef>& cache) {
        return cache.acquire(cacheKey, load);
    };
    auto lease = co_await platform::enter(m_cache, call);
    SharedParakeetModelLease result { lease, lease.value };
    co_return result;
}

platform::Awaitable<void> SharedParakeetModelCache::release(SharedParakeetModelLease lease)
{
    auto call = [raw = std::move(lease.raw)](SharedReferenceCache<std::string, TransducerModelSetRef>& cache) {
        return cache.release(raw);
    };
    co_await platform::enter(m_cache, call);
}

} // namespace orvek
