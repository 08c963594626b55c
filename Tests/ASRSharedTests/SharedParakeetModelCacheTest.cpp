/*
 * Tests that a model cache treats different spellings of one folder as the same key and loads a
 * key's set once while it is leased. The loader records the key of each call, so the list of loads
 * shows when a set was reused. Both helpers spawn a task that enters the cache and then run the
 * scheduler until idle, so one acquire or release has ended before the next begins.
 */
#include "ASRShared/SharedParakeetModelCache.h"

#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using platform::Awaitable;
using platform::Task;
using platform::TransducerModelVersion;

namespace {

struct LoadedSet final : platform::TransducerModelSet {
    explicit LoadedSet(std::string folder)
        : folder(std::move(folder))
    {
    }
    std::string folder;
};

} // namespace

TEST(SharedParakeetModelCacheTest, KeysStandardiseTheFolderLexically)
{
    struct Case {
        const char* path;
        TransducerModelVersion version;
        const char* key;
    };
    // The test creates none of these folders, so the key must come from the path's text alone:
    // "/a/b/../m/" loses "b/.." and the last slash and gives "/a/m", while the root keeps its only
    // slash.
    const Case cases[] = {
        { "/a/b/../m/", TransducerModelVersion::v3, "v3:/a/m" },
        { "/a/m", TransducerModelVersion::v3, "v3:/a/m" },
        { "/a/./m", TransducerModelVersion::v2, "v2:/a/m" },
        { "/models//parakeet-tdt-0.6b-v3-coreml/", TransducerModelVersion::v3, "v3:/models/parakeet-tdt-0.6b-v3-coreml" },
        { "/", TransducerModelVersion::v3, "v3:/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedParakeetModelCache::key(c.path, c.version), c.key) << c.path;
}

TEST(SharedParakeetModelCacheTest, OneLoadPerKeyAndLeasesGoBack)
{
    platform::TestScheduler scheduler;
    // Shared with the loader, which holds its own reference for as long as the cache keeps it.
    auto loads = std::make_shared<std::vector<std::string>>();
    auto cache = std::make_shared<SharedParakeetModelCache>(
        [loads](std::filesystem::path folder, TransducerModelVersion version) -> Awaitable<TransducerModelSetRef> {
            loads->push_back(SharedParakeetModelCache::key(folder, version));
            co_return std::make_shared<LoadedSet>(folder.string());
        });
    auto acquire = [&](std::string folder, TransducerModelVersion version) {
        auto task = Task<SharedParakeetModelLease>::spawn(platform::mainExecutor(),
            [cache, folder, version]() -> Awaitable<SharedParakeetModelLease> {
                auto call = [folder, version](SharedParakeetModelCache& c) { return c.acquire(folder, version); };
                co_return co_await platform::enter(cache, call);
            });
        scheduler.runUntilIdle();
        return task.result();
    };
    auto a = acquire("/m/parakeet/", TransducerModelVersion::v3);
    // Same key as the first acquire once "x/.." is removed, so three acquires make two loads; the
    // third differs only in its version.
    auto b = acquire("/m/x/../parakeet", TransducerModelVersion::v3);
    auto c = acquire("/m/parakeet", TransducerModelVersion::v2);
    EXPECT_EQ(*loads, (std::vector<std::string> { "v3:/m/parakeet", "v2:/m/parakeet" }));
    EXPECT_EQ(a.models, b.models);
    EXPECT_EQ(a.models, a.raw.value);
    EXPECT_NE(a.models, c.models);

    auto release = [&](SharedParakeetModelLease lease) {
        auto task = Task<void>::spawn(platform::mainExecutor(), [cache, lease]() -> Awaitable<void> {
            auto call = [lease](SharedParakeetModelCache& c) { return c.release(lease); };
            co_await platform::enter(cache, call);
        });
        scheduler.runUntilIdle();
        task.result();
    };
    // Both leases hold the v3 set, so it is dropped at the second release, not the first. The v2
    // lease is still out and does not keep v3 loaded.
    release(a);
    release(b);
    acquire("/m/parakeet", TransducerModelVersion::v3);
    EXPECT_EQ(loads->size(), 3u) << "the last release dropped the set; the next acquire loads again";
}
