#pragma once

// The process-wide store of loaded transducer (Parakeet) model sets, shared by the streaming
// recogniser and the whole-file engine: every holder of one folder and model version gets the
// same loaded set, concurrent requests share one load, and the store drops its hold when the last
// lease comes back.
//
// The key is "v3:" or "v2:" followed by the folder's path with "." and ".." removed and no
// trailing slash (links are not resolved), so spellings of one folder share one load.
//
// shared() is the application's instance; it loads through the process's transducer engine
// (platform::processTransducerEngine()) at the time of each load, and fails when none is
// installed. Tests make their own instance with their own loader.
//
// Executor: an actor; acquire() and release() run on its strand (callers use platform::enter()).

#include "ASRShared/SharedReferenceCache.h"
#include "Platform/Speech/TransducerEngine.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvek {

using TransducerModelSetRef = std::shared_ptr<const platform::TransducerModelSet>;

struct SharedParakeetModelLease {
    SharedReferenceCache<std::string, TransducerModelSetRef>::Lease raw;
    // The loaded set (raw.value), to hand to the engine's manager.
    TransducerModelSetRef models;
};

class SharedParakeetModelCache final : public platform::Actor {
public:
    using Loader = std::function<platform::Awaitable<TransducerModelSetRef>(
        std::filesystem::path folder, platform::TransducerModelVersion version)>;

    explicit SharedParakeetModelCache(Loader loader);

    // The application's instance, created on first use and never destroyed.
    static const std::shared_ptr<SharedParakeetModelCache>& shared();

    // A lease on the model set of `directory` for `version`, loaded at most once for all holders.
    // Throws what the load throws.
    platform::Awaitable<SharedParakeetModelLease> acquire(std::filesystem::path directory, platform::TransducerModelVersion version);
    platform::Awaitable<void> release(SharedParakeetModelLease lease);

    // The underlying store (an actor of its own), for inspection.
    [[nodiscard]] const std::shared_ptr<SharedReferenceCache<std::string, TransducerModelSetRef>>& cache() const
    {
        return m_cache;
    }

    [[nodiscard]] static std::string key(const std::filesystem::path& directory, platform::TransducerModelVersion version);

private:
    Loader m_loader;
    std::shared_ptr<SharedReferenceCache<std::string, TransducerModelSetRef>> m_cache;
};

} // namespace orvek
